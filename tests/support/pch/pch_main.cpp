// The program that carries the test programs' precompiled GoogleTest header
// (tests/CMakeLists.txt); it runs no test.
int main() { return 0; }
