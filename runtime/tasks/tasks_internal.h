// Inside the task threads: what the tests reach besides the public header.
#pragma once

// The next CreateVmTaskThread finds that no thread can be made.
void FailNextTaskThreadCreation();
