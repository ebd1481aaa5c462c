// Benchmark client, run under Wine. Talks to a named pipe (relay or direct echo) or to a
// loopback TCP echo, and prints one result line:
//
//   bench_client rtt <iterations> <size> (pipe|tcp <pipe name|port>)...
//        -> "rtt_us <median of each path>"
//   bench_client bulk pipe|tcp <pipe name|port> <bytes>                -> "bulk_mib_s <rate>"
//   bench_client many pipe <pipe name> <clients> <rounds> <size>
//        -> "many clients_ok <n> clients <n> rounds_ok <n> seconds <s>"
//
// Every echoed byte is compared with what was sent.
#include <winsock2.h>
#include <windows.h>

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
    for (;;) {
      HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<PipeStream>(new PipeStream(h));
      if (GetLastError() != ERROR_PIPE_BUSY) return nullptr;
      WaitNamedPipeW(path.c_str(), 1000);
    }
  }
  ~PipeStream() override {
    CloseHandle(pipe_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
  }
  bool Write(const char* data, size_t size) override {
    while (size) {
      DWORD n = 0;
      if (!Io(false, const_cast<char*>(data), static_cast<DWORD>(std::min<size_t>(size, 65536)), &n)) return false;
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

 private:
  explicit PipeStream(HANDLE h)
      : pipe_(h), readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool Io(bool read, char* data, DWORD size, DWORD* n) {
    OVERLAPPED op{};
    op.hEvent = read ? readEvent_ : writeEvent_;
    ResetEvent(op.hEvent);
    BOOL ok = read ? ReadFile(pipe_, data, size, nullptr, &op) : WriteFile(pipe_, data, size, nullptr, &op);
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
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
}

// Round trips on every path, interleaved in small blocks so that load from elsewhere on
// the machine falls on all paths alike. Prints one median per path, in argument order.
int Rtt(const std::vector<std::pair<std::wstring, std::wstring>>& paths, int iterations, size_t size) {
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
        if (!streams[p]->Write(out.data(), size) || !streams[p]->ReadExact(in.data(), size)) return 3;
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

// Writes and reads at once; the rate is the bytes of one direction over the whole time.
int Bulk(const std::wstring& transport, const std::wstring& target, size_t total) {
  auto stream = Open(transport, target);
  if (!stream) return 2;
  std::vector<char> pattern(kChunk * 7);  // 7 chunks: reads and writes fall on different offsets
  Fill(pattern, 1);
  Writer w{stream.get(), &pattern, total};
  double t0 = Now();
  HANDLE writer = CreateThread(nullptr, 0, WriteAll, &w, 0, nullptr);
  if (!writer) return 2;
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
  if (!readOk || !w.ok || !same) return 4;
  std::printf("bulk_mib_s %.1f\n", static_cast<double>(total) / (1024.0 * 1024.0) / seconds);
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
    if (!stream->Write(out.data(), out.size()) || !stream->ReadExact(in.data(), in.size()) || in != out) return 1;
    ++*a->roundsOk;
  }
  ++*a->clientsOk;
  return 0;
}

int Many(const std::wstring& name, int clients, int rounds, size_t size) {
  std::atomic<int> clientsOk{0};
  std::atomic<long> roundsOk{0};
  std::vector<HANDLE> threads;
  double t0 = Now();
  for (int c = 0; c < clients; ++c) {
    HANDLE t = CreateThread(nullptr, 256 * 1024, ManyClient,
                            new ManyArgs{name, c, rounds, size, &clientsOk, &roundsOk},
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (t) threads.push_back(t);
  }
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  std::printf("many clients_ok %d clients %d rounds_ok %ld seconds %.2f\n", clientsOk.load(), clients,
              roundsOk.load(), Now() - t0);
  return clientsOk == clients ? 0 : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (argc < 4) return 64;
  std::wstring mode = argv[1], transport = argv[2], target = argv[3];  // bulk, many
  int rc = 64;
  if (mode == L"rtt" && argc >= 6 && argc % 2 == 0) {
    std::vector<std::pair<std::wstring, std::wstring>> paths;
    for (int i = 4; i + 1 < argc; i += 2) paths.emplace_back(argv[i], argv[i + 1]);
    rc = Rtt(paths, _wtoi(argv[2]), static_cast<size_t>(_wtoi(argv[3])));
  }
  if (mode == L"bulk" && argc == 5) rc = Bulk(transport, target, static_cast<size_t>(_wtoi64(argv[4])));
  if (mode == L"many" && argc == 7) rc = Many(target, _wtoi(argv[4]), _wtoi(argv[5]), static_cast<size_t>(_wtoi(argv[6])));
  std::fflush(stdout);
  return rc;
}
