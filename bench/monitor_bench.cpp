// One monitoring request's round trip over loopback TCP (50 variable reads
// served by a task server on a built machine), against a plain loopback
// echo that moves the same bytes each way. Server and client run on one
// thread; the server is polled while the client waits, as in the tests.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "built_machine.h"
#include "monitored_app.h"
#include "pty_pair.h"
#include "task_server.h"

using namespace z8test;

namespace {

// 50 reads of the 32-bit and 16-bit variables of the application.
Bytes FiftyReads() {
  Bytes data = {50};
  for (int i = 0; i < 50; ++i) {
    data.push_back(i % 2 ? 10 : 11);
    data.push_back(0);
    data.push_back(static_cast<uint8_t>(1 + i % 2));
  }
  return Kind1(0x01, 2, data);
}

void BM_MonitorRoundTrip(benchmark::State& state) {
  BuiltMachine m(MonitoredApp());
  TaskServer server(m.db);
  WorkbenchClient client;
  if (!m.db || !client.Connect(server.port(), 2000, server.AsPump())) {
    state.SkipWithError("no server");
    return;
  }
  Bytes request = FiftyReads();
  size_t replyBytes = 0;
  for (auto _ : state) {
    Bytes reply = client.Request(request, 2000, server.AsPump());
    if (reply.empty()) {
      state.SkipWithError("no reply");
      return;
    }
    replyBytes = reply.size();
  }
  state.counters["request_bytes"] = static_cast<double>(request.size() + 4);
  state.counters["reply_bytes"] = static_cast<double>(replyBytes);
}
BENCHMARK(BM_MonitorRoundTrip)->Unit(benchmark::kMicrosecond);

// The same frames moved by a plain echo peer on loopback TCP.
void BM_LoopbackEcho(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  WorkbenchClient client;
  int peer = -1;
  if (client.Connect(ntohs(a.sin_port))) peer = ::accept(listener, nullptr, nullptr);
  if (peer < 0) {
    state.SkipWithError("no peer");
    return;
  }
  int one = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  Bytes request = FiftyReads();
  const size_t requestBytes = request.size() + 4;
  const size_t replyBytes = 4 + 1 + 4 + 1 + 50 * 3 + 25 * 5 + 25 * 3;  // the monitoring reply's size
  Bytes buffer(65536);
  Bytes answer = Z8Frame(Bytes(replyBytes - 4, 0));
  auto echo = [&] {
    size_t got = 0;
    while (got < requestBytes) {
      ssize_t n = ::recv(peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) got += static_cast<size_t>(n);
      else break;
    }
    if (got) (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
  };
  for (auto _ : state) {
    Bytes reply = client.Request(request, 2000, echo);
    if (reply.size() != replyBytes) {
      state.SkipWithError("no echo");
      break;
    }
  }
  ::close(peer);
  ::close(listener);
}
BENCHMARK(BM_LoopbackEcho)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
