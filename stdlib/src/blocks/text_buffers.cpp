// The text-buffer functions of application code: buffers made, freed and
// measured; texts appended, copied, read line by line, moved to and from
// STRINGs, byte arrays and files, converted between code pages, and sent or
// received over a TCP socket of the socket table. The work is the core's
// (z8std/txb.h); these read the call's words and write its outputs.
//
// Handle arguments and outputs are DINTs; outputs come last.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "../app_path.h"
#include "../resource_entries.h"
#include "block_args.h"
#include "blocks.h"
#include "z8/convert.h"
#include "z8/heap.h"
#include "z8/sockets.h"
#include "z8/valueconv.h"
#include "z8std/txb.h"

namespace z8std {
namespace {

constexpr char kEndOfLine[] = "\r\n";
// Socket data comes in pieces of this size.
constexpr uint16_t kReceivePiece = 255;
// One receive drains at most this many pieces (256 KiB), so that a peer
// that sends without pause cannot hold the cycle; the rest waits in the
// socket for the next call.
constexpr unsigned kReceivePieces = 1024;

uint32_t Handle(const FbArgs& a, unsigned k) { return a.u32(k); }

// A byte array of the call (words k, k + 1: the array and its literal size)
// when the size lies within the bytes behind it; null otherwise.
uint8_t* ByteArray(const FbArgs& a, unsigned k) {
  uint32_t room = 0;
  auto* p = static_cast<uint8_t*>(ArrayArgAddress(a.db(), Z8TC_USINT, a.word(k), &room));
  return p && a.word(k + 1) <= room ? p : nullptr;
}

// A TCP socket of the socket table (a kind-4 entry in use holds it).
Z8Resource* TcpSocket(const FbArgs& a, unsigned k) {
  int32_t s = a.dint(k);
  return s == -1 ? nullptr : FindResource(a.db(), static_cast<uint32_t>(s), Z8RES_SOCKET);
}

void Manager(FbArgs& a) {
  a.setBool(0, VmHandleHeap(a.db()) != nullptr);
  a.setU32(1, a.status()->textBufferCount);
}

void LastError(FbArgs& a) { a.setU32(0, a.status()->lastTextBufferError); }

void New(FbArgs& a) { a.setU32(0, TxbNew(a.db(), 32, nullptr)); }

void NewString(FbArgs& a) { a.setU32(1, TxbNew(a.db(), 0, TextArg(a, 0).c_str())); }

void Free(FbArgs& a) { a.setBool(1, TxbFree(a.db(), Handle(a, 0))); }

void Clear(FbArgs& a) { a.setBool(1, TxbSet(a.db(), Handle(a, 0), nullptr, 0)); }

void Rewind(FbArgs& a) { a.setBool(1, TxbRewind(a.db(), Handle(a, 0))); }

void GetLength(FbArgs& a) { a.setU32(1, TxbLength(a.db(), Handle(a, 0))); }

// Words: the value's type code, the buffer, the value (of that type), the
// result. A value of any type but STRING is appended as its text.
void Append(FbArgs& a) {
  uint16_t type = a.word(0);
  bool ok;
  if (type == Z8TC_STRING) {
    StrText t = TextOf(VmStringAt(a.db(), a.word(2)));
    ok = TxbAppend(a.db(), Handle(a, 1), t.p, t.n);
  } else {
    char text[Z8_VALUE_TEXT_SIZE];
    VarToText(a.db(), type, a.word(2), text, sizeof text);
    ok = TxbAppend(a.db(), Handle(a, 1), text);
  }
  a.setBool(3, ok);
}

void AppendLine(FbArgs& a) {
  StrText t = TextOf(a.str(1));
  bool ok = TxbAppend(a.db(), Handle(a, 0), t.p, t.n);
  if (ok) ok = TxbAppend(a.db(), Handle(a, 0), kEndOfLine);
  a.setBool(2, ok);
}

void AppendEol(FbArgs& a) { a.setBool(1, TxbAppend(a.db(), Handle(a, 0), kEndOfLine)); }

void AppendTxb(FbArgs& a) { a.setBool(2, TxbAppendTxb(a.db(), Handle(a, 0), Handle(a, 1))); }

void Copy(FbArgs& a) { a.setBool(2, TxbCopy(a.db(), Handle(a, 0), Handle(a, 1))); }

// At most the STRING's maximum length of characters; it holds what was
// copied (nothing when the buffer is none).
void GetString(FbArgs& a) {
  Z8String* s = a.str(1);
  if (!s) return;
  char text[256];
  uint32_t n = TxbGetData(a.db(), Handle(a, 0), text, s->maxLen + 1u);
  SetText(s, text, n);
}

void SetString(FbArgs& a) {
  std::string t = TextArg(a, 1);
  a.setBool(2, TxbSet(a.db(), Handle(a, 0), t.data(), static_cast<uint32_t>(t.size())));
}

void GetLine(FbArgs& a) {
  Z8String* s = a.str(1);
  bool ok = false;
  if (s) {
    char line[257] = {};
    ok = TxbGetLine(a.db(), Handle(a, 0), line, s->maxLen + 1u);
    SetText(s, line, static_cast<uint32_t>(strnlen(line, s->maxLen)));
  }
  a.setBool(2, ok);
}

// Words: the buffer, the array, its size (literal), the result.
void GetData(FbArgs& a) {
  uint8_t* array = ByteArray(a, 1);
  bool ok = false;
  if (array) {
    TxbGetData(a.db(), Handle(a, 0), reinterpret_cast<char*>(array), a.word(2));
    ok = a.status()->lastTextBufferError == 0;
  }
  a.setBool(3, ok);
}

void SetData(FbArgs& a) {
  uint8_t* array = ByteArray(a, 1);
  a.setBool(3, array && TxbSet(a.db(), Handle(a, 0), array, a.word(2)));
}

void ReadFile(FbArgs& a) {
  a.setU32(1, 0);
  a.setU32(1, TxbNewFromFile(a.db(), PathOf(a.str(0))));
}

void WriteFile(FbArgs& a) {
  a.setBool(2, false);
  a.setBool(2, TxbWriteFile(a.db(), Handle(a, 0), PathOf(a.str(1))));
}

void AnsiToUtf8(FbArgs& a) { a.setBool(1, TxbAnsiToUtf8(a.db(), Handle(a, 0))); }

void Utf8ToAnsi(FbArgs& a) { a.setBool(1, TxbUtf8ToAnsi(a.db(), Handle(a, 0))); }

// One send of the text (its length's low 16 bits), no retry; the count
// sent, 0 when the send failed. Nothing is written without a socket or a
// buffer.
void SendTcp(FbArgs& a) {
  Z8Resource* socket = TcpSocket(a, 0);
  if (!socket) return;
  TxbTextView text(a.db(), Handle(a, 1));
  if (!text.ok()) return;
  a.status()->lastTextBufferError = 0;
  int n = static_cast<uint16_t>(text.size());
  int error = 0;
  int sent = n == 0 ? 0 : SocketSend(socket->handle, text.data(), n, &error);
  a.setDint(2, sent < 0 ? 0 : sent);
}

// The text := what has arrived, without waiting, in pieces of 255 bytes. A
// zero byte ends its piece's text while the count takes the whole piece;
// bytes the heap has no room for end the call (error 9) and stay in the
// socket for the next call (in an arena, the one piece that found no room
// is lost, uncounted). The pieces of one call go into the buffer at once,
// read from the socket many at a time: the call costs in proportion to
// what it takes, and the buffer grows for no more than what waits.
void ReceiveTcp(FbArgs& a) {
  Z8Resource* socket = TcpSocket(a, 0);
  if (!socket || !TxbSet(a.db(), Handle(a, 1), nullptr, 0)) return;
  a.setDint(2, 0);
  auto read = [&](char* bytes, uint32_t want) {
    uint8_t closed = 0;
    auto n = static_cast<uint16_t>(std::min<uint32_t>(want, UINT16_MAX));
    return ReceiveWithTimeout(socket->handle, n, reinterpret_cast<uint8_t*>(bytes), &closed);
  };
  auto waiting = [&]() -> uint32_t {
    int n = 0;
    return ioctl(SocketFd(socket->handle), FIONREAD, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
  };
  uint32_t total = TxbAppendPieces(a.db(), Handle(a, 1), kReceivePiece, kReceivePieces, read, waiting);
  a.setDint(2, static_cast<int32_t>(total));
}

}  // namespace

#define Z8_TXB_FUNCTION(name, fn) \
  Z8_BUILTIN(name) { return (void)classData, (void)instanceData, NamedFunctionOf<&fn>(command, db, args); }

Z8_TXB_FUNCTION(TxbManagerFn, Manager)
Z8_TXB_FUNCTION(TxbLastErrorFn, LastError)
Z8_TXB_FUNCTION(TxbNewFn, New)
Z8_TXB_FUNCTION(TxbNewStringFn, NewString)
Z8_TXB_FUNCTION(TxbFreeFn, Free)
Z8_TXB_FUNCTION(TxbClearFn, Clear)
Z8_TXB_FUNCTION(TxbRewindFn, Rewind)
Z8_TXB_FUNCTION(TxbGetLengthFn, GetLength)
Z8_TXB_FUNCTION(TxbAppendFn, Append)
Z8_TXB_FUNCTION(TxbAppendLineFn, AppendLine)
Z8_TXB_FUNCTION(TxbAppendEolFn, AppendEol)
Z8_TXB_FUNCTION(TxbAppendTxbFn, AppendTxb)
Z8_TXB_FUNCTION(TxbCopyFn, Copy)
Z8_TXB_FUNCTION(TxbGetStringFn, GetString)
Z8_TXB_FUNCTION(TxbSetStringFn, SetString)
Z8_TXB_FUNCTION(TxbGetLineFn, GetLine)
Z8_TXB_FUNCTION(TxbGetDataFn, GetData)
Z8_TXB_FUNCTION(TxbSetDataFn, SetData)
Z8_TXB_FUNCTION(TxbReadFileFn, ReadFile)
Z8_TXB_FUNCTION(TxbWriteFileFn, WriteFile)
Z8_TXB_FUNCTION(TxbAnsiToUtf8Fn, AnsiToUtf8)
Z8_TXB_FUNCTION(TxbUtf8ToAnsiFn, Utf8ToAnsi)
Z8_TXB_FUNCTION(TxbSendTcpFn, SendTcp)
Z8_TXB_FUNCTION(TxbRcvTcpFn, ReceiveTcp)

}  // namespace z8std
