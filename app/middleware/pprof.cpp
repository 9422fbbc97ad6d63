// Process views under /debug/pprof/ ([middleware.pprof] enable = true), read from /proc and glibc:
//   /debug/pprof/          an HTML index linking the pages below
//   /debug/pprof/cmdline   the command line, arguments separated by NUL bytes (text/plain)
//   /debug/pprof/threads   one line per thread: id, name, state, user and system CPU ticks
//   /debug/pprof/heap      the process's resident, peak resident and virtual size (VmRSS/VmHWM/
//                          VmSize), then glibc malloc_info() XML (arenas, free chunks, mmapped)
//   /debug/pprof/fds       open file descriptors: count per kind (socket, pipe, anon_inode,
//                          file) and each descriptor's target
// Any other page under the prefix answers 404. CPU sampling profiles are not offered: record
// them from outside the process with `perf record -g -p PID` and read them with `perf report`.
#include "app/middleware/pprof.hpp"
#include "web/status.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace middleware {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "/debug/pprof/";
constexpr const char* kText = "text/plain; charset=utf-8";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string IndexPage() {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>/debug/pprof/</title></head><body>\n"
         "<h1>/debug/pprof/</h1>\n<ul>\n"
         "<li><a href=\"/debug/pprof/cmdline\">cmdline</a>: the process's command line</li>\n"
         "<li><a href=\"/debug/pprof/threads\">threads</a>: every thread with its state and CPU ticks</li>\n"
         "<li><a href=\"/debug/pprof/heap\">heap</a>: malloc statistics and memory sizes</li>\n"
         "<li><a href=\"/debug/pprof/fds\">fds</a>: open file descriptors</li>\n"
         "</ul>\n<p>CPU profiles are not served; use <code>perf record -g -p " +
         std::to_string(::getpid()) + "</code> from outside.</p>\n</body></html>\n";
}

std::string Cmdline() {
  std::string raw = ReadFile("/proc/self/cmdline");
  if (!raw.empty() && raw.back() == '\0') raw.pop_back();  // the kernel ends each argument with NUL
  return raw;
}

std::string Threads() {
  std::vector<std::pair<long, std::string>> lines;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::string stat = ReadFile(entry.path() / "stat");
    // "tid (name) state f4 ... f13 utime stime ...": the name may hold blanks and parentheses.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, skip;
    unsigned long long utime = 0, stime = 0;
    rest >> state;
    for (int field = 4; field <= 13; ++field) rest >> skip;
    rest >> utime >> stime;
    long tid = std::stol(stat.substr(0, open));
    lines.emplace_back(tid, std::to_string(tid) + "\t" + stat.substr(open + 1, close - open - 1) + "\t" + state + "\t" +
                                std::to_string(utime) + "\t" + std::to_string(stime) + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string out = "threads: " + std::to_string(lines.size()) +
                    "\nticks per second: " + std::to_string(::sysconf(_SC_CLK_TCK)) +
                    "\ntid\tname\tstate\tuser_ticks\tsystem_ticks\n";
  for (const auto& [tid, line] : lines) out += line;
  return out;
}

std::string Heap() {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = ::open_memstream(&buf, &size);
  if (!f) throw std::runtime_error("pprof: open_memstream failed");
  ::malloc_info(0, f);
  std::fclose(f);
  std::string xml(buf, size);
  std::free(buf);
  std::string out;
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:") || line.starts_with("VmHWM:") || line.starts_with("VmSize:")) out += line + "\n";
  return out + "\n" + xml;
}

std::string Fds() {
  std::map<std::string, int> kinds;
  std::vector<std::pair<int, std::string>> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(entry.path(), ec).string();
    if (ec) continue;  // closed since it was listed
    std::string kind = "file";
    for (const char* k : {"socket:", "pipe:", "anon_inode:"})
      if (target.starts_with(k)) kind = std::string(k, std::strlen(k) - 1);
    ++kinds[kind];
    fds.emplace_back(std::stoi(entry.path().filename().string()), std::move(target));
  }
  std::sort(fds.begin(), fds.end());
  std::string out = "open: " + std::to_string(fds.size()) + "\n";
  for (const auto& [kind, n] : kinds) out += kind + ": " + std::to_string(n) + "\n";
  out += "\n";
  for (const auto& [fd, target] : fds) out += std::to_string(fd) + " -> " + target + "\n";
  return out;
}

}  // namespace

web::Handler NewPprof(const config::SwitchConfig& cfg) {
  if (!cfg.enable) return [](web::Ctx& ctx) { ctx.Next(); };
  return [](web::Ctx& ctx) {
    const std::string& path = ctx.Path();
    const bool get = ctx.Method() == "GET" || ctx.Method() == "HEAD";
    if (!get || !(path.starts_with(kPrefix) || path == kPrefix.substr(0, kPrefix.size() - 1))) return ctx.Next();
    const std::string page = path.size() > kPrefix.size() ? path.substr(kPrefix.size()) : "";
    if (page.empty()) return ctx.SendBytes(IndexPage(), "text/html; charset=utf-8");
    if (page == "cmdline") return ctx.SendBytes(Cmdline(), kText);
    if (page == "threads") return ctx.SendBytes(Threads(), kText);
    if (page == "heap") return ctx.SendBytes(Heap(), kText);
    if (page == "fds") return ctx.SendBytes(Fds(), kText);
    throw web::HttpError(web::status::kNotFound, "Not Found");
  };
}

}  // namespace middleware
