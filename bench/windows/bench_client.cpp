// Benchmark client, run under Wine. Talks to a named pipe (relay or direct echo) or to a
// loopback TCP echo, and prints one result line:
//
//   bench_client rtt <iterations> <size> (pipe|tcp <pipe name|port>)...
//        -> "rtt_us <median of each path>"
//   bench_client bulk <bytes> (pipe|tcp <pipe name|port>)...  -> "bulk_mib_s <rate of each path>"
//   bench_client many pipe <pipe name> <clients> <rounds> <size>
//        -> "many clients_ok <n> clients <n> rounds_ok <n> seconds <s>"
//   bench_client cycles pipe <pipe name> <cycles> <size> <threads>
//        -> "cycles ok <n> of <n> seconds <s>"
//   bench_client fault reset|halfclose|vanish|noread <pipe name> <times> <steady clients>
//        -> "fault <kind> ok <n> of <n> steady_rounds <n> steady_bad <n> seconds <s>"
//   bench_client proc <program name>  -> "proc pid <n> threads <n> handles <n>"
//
// The fault modes talk to the bench's fault host: a four-byte header at the start of a
// connection asks it to reset mid-stream or to half-close; anything else is echoed (see
// host_echo.h). "proc" reads threads and wineserver handles of a running program.
//
// Every echoed byte is compared with what was sent.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A byte stream that one thread may read while another writes.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool Write(const char* data, size_t size) = 0;
  virtual bool ReadExact(char* data, size_t size) = 0;
};

class PipeStream : public Stream {
 public:
  // Overlapped, so a read and a write can be in flight at once on the one handle.
  static std::unique_ptr<PipeStream> Open(const std::wstring& name) {
    std::wstring path = L"\\\\.\\pipe\\" + name;
    int absent = 0;
    for (;;) {
      HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<PipeStream>(new PipeStream(h));
      // A server at its relay cap offers no instance until a relay ends (busy), and for a
      // moment may have none at all (not found): both mean wait, up to 30 s for the latter.
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND && ++absent < 3000) {
        Sleep(10);
        continue;
      }
      if (error != ERROR_PIPE_BUSY) return nullptr;
      WaitNamedPipeW(path.c_str(), 1000);
    }
  }
  ~PipeStream() override {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
  }
  bool Write(const char* data, size_t size) override {
    while (size) {
      DWORD n = 0;
      if (!Io(false, const_cast<char*>(data), static_cast<DWORD>(std::min<size_t>(size, 65536)),
              &n))
        return false;
      data += n;
      size -= n;
    }
    return true;
  }
  bool ReadExact(char* data, size_t size) override {
    while (size) {
      DWORD n = 0;
      if (!Io(true, data, static_cast<DWORD>(std::min<size_t>(size, 65536)), &n)) return false;
      data += n;
      size -= n;
    }
    return true;
  }
  // Bytes read by one read, 0 once the pipe has ended.
  DWORD ReadSome(char* data, DWORD size) {
    DWORD n = 0;
    return Io(true, data, size, &n) ? n : 0;
  }
  HANDLE handle() const { return pipe_; }
  // Closes the pipe now, whatever is still in flight on it (the client vanishing).
  void Drop() {
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  explicit PipeStream(HANDLE h)
      : pipe_(h),
        readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool Io(bool read, char* data, DWORD size, DWORD* n) {
    OVERLAPPED op{};
    op.hEvent = read ? readEvent_ : writeEvent_;
    ResetEvent(op.hEvent);
    BOOL ok = read ? ReadFile(pipe_, data, size, nullptr, &op)
                   : WriteFile(pipe_, data, size, nullptr, &op);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(pipe_, &op, n, TRUE) && *n > 0;
  }
  HANDLE pipe_, readEvent_, writeEvent_;
};

class TcpStream : public Stream {
 public:
  static std::unique_ptr<TcpStream> Open(unsigned short port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return nullptr;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      closesocket(s);
      return nullptr;
    }
    return std::unique_ptr<TcpStream>(new TcpStream(s));
  }
  ~TcpStream() override { closesocket(s_); }
  bool Write(const char* data, size_t size) override {
    while (size) {
      int n = send(s_, data, static_cast<int>(std::min<size_t>(size, 65536)), 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool ReadExact(char* data, size_t size) override {
    while (size) {
      int n = recv(s_, data, static_cast<int>(std::min<size_t>(size, 65536)), 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  explicit TcpStream(SOCKET s) : s_(s) {}
  SOCKET s_;
};

std::unique_ptr<Stream> Open(const std::wstring& transport, const std::wstring& target) {
  if (transport == L"pipe") return PipeStream::Open(target);
  return TcpStream::Open(static_cast<unsigned short>(std::wcstoul(target.c_str(), nullptr, 10)));
}

void Fill(std::vector<char>& buffer, unsigned seed) {
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
}

// Round trips on every path, interleaved in small blocks so that load from elsewhere on
// the machine falls on all paths alike. Prints one median per path, in argument order.
int Rtt(const std::vector<std::pair<std::wstring, std::wstring>>& paths, int iterations,
        size_t size) {
  std::vector<std::unique_ptr<Stream>> streams;
  for (const auto& [transport, target] : paths) {
    streams.push_back(Open(transport, target));
    if (!streams.back()) return 2;
  }
  std::vector<char> out(size), in(size);
  std::vector<std::vector<double>> samples(paths.size());
  const int block = 50;
  for (int done = -iterations / 10; done < iterations; done += block) {  // the first tenth warms up
    for (size_t p = 0; p < streams.size(); ++p) {
      for (int i = 0; i < block; ++i) {
        Fill(out, static_cast<unsigned>(done + i + 1000));
        double t0 = Now();
        if (!streams[p]->Write(out.data(), size) || !streams[p]->ReadExact(in.data(), size))
          return 3;
        double t1 = Now();
        if (in != out) return 4;
        if (done >= 0) samples[p].push_back(t1 - t0);
      }
    }
  }
  std::printf("rtt_us");
  for (auto& v : samples) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    std::printf(" %.2f", v[v.size() / 2] * 1e6);
  }
  std::printf("\n");
  return 0;
}

constexpr size_t kChunk = 65536;

struct Writer {
  Stream* stream;
  const std::vector<char>* pattern;
  size_t total;
  bool ok = true;
};

DWORD WINAPI WriteAll(void* p) {
  auto* w = static_cast<Writer*>(p);
  for (size_t sent = 0; sent < w->total;) {
    size_t piece = std::min(kChunk, w->total - sent);
    if (!w->stream->Write(w->pattern->data() + (sent % w->pattern->size()), piece)) {
      w->ok = false;
      break;
    }
    sent += piece;
  }
  return 0;
}

// Writes and reads `total` bytes at once on one stream; seconds taken, or < 0 on failure.
// The rate is the bytes of one direction over the whole time.
double BulkBlock(Stream* stream, const std::vector<char>& pattern, size_t total) {
  Writer w{stream, &pattern, total};
  double t0 = Now();
  HANDLE writer = CreateThread(nullptr, 0, WriteAll, &w, 0, nullptr);
  if (!writer) return -1;
  std::vector<char> in(kChunk);
  bool same = true, readOk = true;
  for (size_t got = 0; got < total;) {
    size_t piece = std::min(kChunk, total - got);
    if (!stream->ReadExact(in.data(), piece)) {
      readOk = false;
      break;
    }
    same = same && std::memcmp(in.data(), pattern.data() + (got % pattern.size()), piece) == 0;
    got += piece;
  }
  double seconds = Now() - t0;
  WaitForSingleObject(writer, INFINITE);
  CloseHandle(writer);
  return readOk && w.ok && same ? seconds : -1;
}

// Bulk transfers on every path, interleaved in blocks of 8 MiB (a multiple of the pattern's
// length, so every block starts at its start), as the round trips are. Prints one rate per
// path, in argument order.
int Bulk(const std::vector<std::pair<std::wstring, std::wstring>>& paths, size_t total) {
  const size_t block = kChunk * 7 * 18;  // about 8 MiB
  std::vector<std::unique_ptr<Stream>> streams;
  for (const auto& [transport, target] : paths) {
    streams.push_back(Open(transport, target));
    if (!streams.back()) return 2;
  }
  std::vector<char> pattern(kChunk * 7);  // 7 chunks: reads and writes fall on different offsets
  Fill(pattern, 1);
  std::vector<double> seconds(paths.size());
  for (size_t done = 0; done < total; done += block) {
    for (size_t p = 0; p < streams.size(); ++p) {
      double t = BulkBlock(streams[p].get(), pattern, std::min(block, total - done));
      if (t < 0) return 4;
      seconds[p] += t;
    }
  }
  std::printf("bulk_mib_s");
  for (double t : seconds) std::printf(" %.1f", static_cast<double>(total) / (1024.0 * 1024.0) / t);
  std::printf("\n");
  return 0;
}

struct ManyArgs {
  std::wstring name;
  int client, rounds;
  size_t size;
  std::atomic<int>* clientsOk;
  std::atomic<long>* roundsOk;
};

DWORD WINAPI ManyClient(void* p) {
  std::unique_ptr<ManyArgs> a(static_cast<ManyArgs*>(p));
  auto stream = PipeStream::Open(a->name);
  if (!stream) return 1;
  std::vector<char> out(a->size), in(a->size);
  for (int r = 0; r < a->rounds; ++r) {
    Fill(out, static_cast<unsigned>(a->client * 100003 + r));
    if (!stream->Write(out.data(), out.size()) || !stream->ReadExact(in.data(), in.size()) ||
        in != out)
      return 1;
    ++*a->roundsOk;
  }
  ++*a->clientsOk;
  return 0;
}

int Many(const std::wstring& name, int clients, int rounds, size_t size) {
  std::atomic<int> clientsOk{0};
  std::atomic<long> roundsOk{0};
  std::vector<HANDLE> threads;
  // Every client thread exists before the first connects: they arrive at once.
  for (int c = 0; c < clients; ++c) {
    HANDLE t = CreateThread(nullptr, 256 * 1024, ManyClient,
                            new ManyArgs{name, c, rounds, size, &clientsOk, &roundsOk},
                            STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
    if (t) threads.push_back(t);
  }
  double t0 = Now();
  for (HANDLE t : threads) ResumeThread(t);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  std::printf("many clients_ok %d clients %d rounds_ok %ld seconds %.2f\n", clientsOk.load(),
              clients, roundsOk.load(), Now() - t0);
  return clientsOk == clients ? 0 : 5;
}

// Connect, one round trip, disconnect; `threads` clients at once until `cycles` are done.
struct CycleArgs {
  std::wstring name;
  size_t size;
  std::atomic<long>* next;
  long cycles;
  std::atomic<long>* ok;
};

DWORD WINAPI CycleClient(void* p) {
  auto* a = static_cast<CycleArgs*>(p);
  std::vector<char> out(a->size), in(a->size);
  for (long c; (c = (*a->next)++) < a->cycles;) {
    auto stream = PipeStream::Open(a->name);
    if (!stream) continue;
    Fill(out, static_cast<unsigned>(c));
    if (stream->Write(out.data(), out.size()) && stream->ReadExact(in.data(), in.size()) &&
        in == out)
      ++*a->ok;
  }
  return 0;
}

int Cycles(const std::wstring& name, long cycles, size_t size, int threadCount) {
  std::atomic<long> next{0}, ok{0};
  CycleArgs args{name, size, &next, cycles, &ok};
  double t0 = Now();
  std::vector<HANDLE> threads;
  for (int t = 0; t < threadCount; ++t)
    if (HANDLE h = CreateThread(nullptr, 0, CycleClient, &args, 0, nullptr)) threads.push_back(h);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  std::printf("cycles ok %ld of %ld seconds %.2f\n", ok.load(), cycles, Now() - t0);
  return ok == cycles ? 0 : 5;
}

// Headers the fault host acts on; no Fill pattern starts with them (its second byte is
// about 16 above its first).
const char kResetHeader[4] = {0, 'F', 'R', 0};
const char kHalfCloseHeader[4] = {0, 'F', 'H', 0};
constexpr size_t kFaultBytes = 100000;  // what the host echoes before its fault

// Clients that keep doing verified round trips while the faults happen beside them.
struct Steady {
  std::wstring name;
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0}, bad{0};
};

DWORD WINAPI SteadyClient(void* p) {
  auto* s = static_cast<Steady*>(p);
  std::vector<char> out(256), in(256);
  unsigned seed = GetCurrentThreadId();
  while (!s->stop) {
    auto stream = PipeStream::Open(s->name);
    if (!stream) {
      ++s->bad;
      Sleep(10);
      continue;
    }
    for (int r = 0; r < 200 && !s->stop; ++r) {
      Fill(out, ++seed);
      if (!stream->Write(out.data(), out.size()) || !stream->ReadExact(in.data(), in.size()) ||
          in != out) {
        ++s->bad;
        break;
      }
      ++s->rounds;
    }
  }
  return 0;
}

struct Feeder {
  PipeStream* stream;
  const std::vector<char>* data;
  size_t total;
};

DWORD WINAPI Feed(void* p) {
  auto* f = static_cast<Feeder*>(p);
  for (size_t sent = 0; sent < f->total;) {
    size_t piece = std::min(kChunk, f->total - sent);
    if (!f->stream->Write(f->data->data() + sent % f->data->size(), piece)) break;
    sent += piece;
  }
  return 0;
}

// Sends `header` and then `total` bytes from a second thread while this one reads whatever
// comes back until the pipe ends. True when what came back is the start of what was sent
// (the host echoes the header too).
bool SendAndReadToEnd(PipeStream& stream, const char* header, size_t total, size_t* received) {
  std::vector<char> pattern(kChunk * 7);
  Fill(pattern, 7);
  if (!stream.Write(header, 4)) return false;
  Feeder feeder{&stream, &pattern, total};
  HANDLE writer = CreateThread(nullptr, 0, Feed, &feeder, 0, nullptr);
  if (!writer) return false;
  // What comes back is the header, then the pattern: compared byte by byte.
  std::vector<char> in(kChunk);
  bool same = true;
  *received = 0;
  while (DWORD n = stream.ReadSome(in.data(), static_cast<DWORD>(in.size()))) {
    for (DWORD i = 0; i < n && same; ++i) {
      size_t at = *received + i;
      same = in[i] == (at < 4 ? header[at] : pattern[(at - 4) % pattern.size()]);
    }
    *received += n;
  }
  // A pipe that has ended fails the feeder's writes too; a stuck one is cancelled.
  if (WaitForSingleObject(writer, 10000) == WAIT_TIMEOUT) {
    same = false;
    CancelIoEx(stream.handle(), nullptr);
    WaitForSingleObject(writer, INFINITE);
  }
  CloseHandle(writer);
  return same;
}

// One fault; true when the client saw what that fault should look like from its side.
bool OneFault(const std::wstring& kind, const std::wstring& name) {
  auto stream = PipeStream::Open(name);
  if (!stream) return false;
  size_t received = 0;
  if (kind == L"reset") {
    // The host resets after echoing kFaultBytes of 1 MiB: the pipe must end, with a
    // byte-exact start of the echo before it (a reset may discard what was in flight).
    return SendAndReadToEnd(*stream, kResetHeader, 1 << 20, &received) &&
           received <= 4 + kFaultBytes;
  }
  if (kind == L"halfclose") {
    // The host echoes exactly kFaultBytes and shuts its sending side: all of them must
    // arrive, then the end of the pipe.
    return SendAndReadToEnd(*stream, kHalfCloseHeader, kFaultBytes, &received) &&
           received == 4 + kFaultBytes;
  }
  std::vector<char> data(1 << 20);
  Fill(data, 3);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool stalled = false;
  if (kind == L"vanish") {
    // Gone while a 1 MiB write is still in flight (more than the pipe holds).
    OVERLAPPED op{};
    op.hEvent = event;
    BOOL done =
        WriteFile(stream->handle(), data.data(), static_cast<DWORD>(data.size()), nullptr, &op);
    stalled = !done && GetLastError() == ERROR_IO_PENDING &&
              WaitForSingleObject(event, 1) == WAIT_TIMEOUT;
    stream->Drop();
    WaitForSingleObject(event, 10000);  // the cancelled write lets go of `data`
  } else if (kind == L"noread") {
    // Writes and never reads, until a write stays stuck (host, relay and pipe all full),
    // then leaves with it still pending.
    for (size_t sent = 0; sent < (size_t{256} << 20) && !stalled; sent += kChunk) {
      OVERLAPPED op{};
      op.hEvent = event;
      ResetEvent(event);
      BOOL done =
          WriteFile(stream->handle(), data.data() + sent % data.size(), kChunk, nullptr, &op);
      if (!done && GetLastError() != ERROR_IO_PENDING) break;
      if (!done && WaitForSingleObject(event, 200) == WAIT_TIMEOUT) stalled = true;
      else if (DWORD n = 0; !GetOverlappedResult(stream->handle(), &op, &n, FALSE) || n != kChunk)
        break;
    }
    stream->Drop();
    WaitForSingleObject(event, 10000);
  }
  CloseHandle(event);
  return stalled;
}

int Fault(const std::wstring& kind, const std::wstring& name, int times, int steadyClients) {
  Steady steady;
  steady.name = name;
  std::vector<HANDLE> threads;
  for (int c = 0; c < steadyClients; ++c)
    if (HANDLE h = CreateThread(nullptr, 0, SteadyClient, &steady, 0, nullptr))
      threads.push_back(h);
  double t0 = Now();
  int ok = 0;
  for (int i = 0; i < times; ++i) ok += OneFault(kind, name) ? 1 : 0;
  double seconds = Now() - t0;
  steady.stop = true;
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  std::printf("fault %ls ok %d of %d steady_rounds %ld steady_bad %ld seconds %.2f\n", kind.c_str(),
              ok, times, steady.rounds.load(), steady.bad.load(), seconds);
  return 0;
}

// Threads and open handles of a running program, as Windows reports them.
int Proc(const std::wstring& program) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 2;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD pid = 0, threads = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, program.c_str()) == 0) {
      pid = entry.th32ProcessID;
      threads = entry.cntThreads;
    }
  }
  CloseHandle(snapshot);
  if (!pid) return 3;
  // GetProcessHandleCount gives 0 under Wine; the system handle list comes from
  // wineserver's own handle tables.
  struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType, flags;
    USHORT value;
    void* object;
    ULONG access;
  };
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 4;
  std::vector<char> buffer(1 << 20);
  ULONG needed = 0;
  LONG status;
  while ((status = query(16 /* SystemHandleInformation */, buffer.data(),
                         static_cast<ULONG>(buffer.size()), &needed)) ==
         static_cast<LONG>(0xC0000004) /* length mismatch */)
    buffer.resize(buffer.size() * 2);
  if (status != 0) return 4;
  ULONG count = *reinterpret_cast<ULONG*>(buffer.data());
  auto* entries = reinterpret_cast<HandleEntry*>(buffer.data() + sizeof(void*));
  DWORD handles = 0;
  for (ULONG i = 0; i < count; ++i) handles += entries[i].ownerPid == pid;
  std::printf("proc pid %lu threads %lu handles %lu\n", pid, threads, handles);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (argc == 3 && std::wstring(argv[1]) == L"proc") return Proc(argv[2]);
  if (argc < 4) return 64;
  std::wstring mode = argv[1], transport = argv[2], target = argv[3];  // bulk, many, cycles
  int rc = 64;
  if (mode == L"rtt" && argc >= 6 && argc % 2 == 0) {
    std::vector<std::pair<std::wstring, std::wstring>> paths;
    for (int i = 4; i + 1 < argc; i += 2) paths.emplace_back(argv[i], argv[i + 1]);
    rc = Rtt(paths, _wtoi(argv[2]), static_cast<size_t>(_wtoi(argv[3])));
  }
  if (mode == L"bulk" && argc >= 5 && argc % 2 == 1) {
    std::vector<std::pair<std::wstring, std::wstring>> paths;
    for (int i = 3; i + 1 < argc; i += 2) paths.emplace_back(argv[i], argv[i + 1]);
    rc = Bulk(paths, static_cast<size_t>(_wtoi64(argv[2])));
  }
  if (mode == L"many" && argc == 7)
    rc = Many(target, _wtoi(argv[4]), _wtoi(argv[5]), static_cast<size_t>(_wtoi(argv[6])));
  if (mode == L"cycles" && argc == 7)
    rc = Cycles(target, _wtol(argv[4]), static_cast<size_t>(_wtoi(argv[5])), _wtoi(argv[6]));
  if (mode == L"fault" && argc == 6) rc = Fault(transport, target, _wtoi(argv[4]), _wtoi(argv[5]));
  std::fflush(stdout);
  return rc;
}
