// Fuzzes the ZOO writer and reader.
//
// Mode 0: a random set of members (names, contents, times, modes) is written
// into a new archive, a second random set is added to it, and each archive
// is read back by the project's own reader: the members by the replacement
// rule (a member of a name added again is replaced in its place, new names
// at the end in the order of their last occurrence), each with its bytes,
// its size and its time as DOS keeps it (two-second steps, 1980 to 2107).
// A set is refused exactly when a name breaks the stored-name rule.
// Mode 1: the input as an archive: reading it never crashes, and an archive
// that reads is carried over whole by an add of nothing.
// Mode 2: the LZW coder: any stream expands within its stated size, and
// compressing then expanding gives the data back.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archivers/zoo.h"
#include "archivers/zoo_lzw.h"
#include "fuzz/support.h"
#include "tests/support/files.h"

namespace zoo = packrat::zoo;

namespace {

using fuzz_support::Check;

time_t g_first_dos_time;  // 1980-01-01 00:00:00
time_t g_last_dos_time;   // 2107-12-31 23:59:58

// The time a member written with `t` reads back with (the zone is UTC).
time_t DosTime(const struct timespec& t) {
  if (t.tv_sec < g_first_dos_time) return g_first_dos_time;
  if (t.tv_sec > g_last_dos_time) return g_last_dos_time;
  return t.tv_sec - (t.tv_sec % 2);
}

// The stored-name rule: not empty, no NUL, relative, no empty, "." or ".."
// part, directory part and file name at most 254 bytes each.
bool NameAcceptable(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  size_t slash = name.rfind('/');
  size_t dir = slash == std::string::npos ? 0 : slash;
  size_t file = slash == std::string::npos ? name.size() : name.size() - slash - 1;
  return dir <= 254 && file <= 254;
}

std::string MakeName(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeRandomLengthString(300);
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-~ $";
  std::string name;
  int parts = in.ConsumeIntegralInRange<int>(1, 3);
  for (int p = 0; p < parts; ++p) {
    if (p > 0) name += '/';
    size_t len = in.ConsumeIntegralInRange<size_t>(1, in.ConsumeBool() ? 12 : 254 / parts);
    for (size_t k = 0; k < len; ++k) name += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
    if (name.ends_with("/.") || name == "." || name.ends_with("/..") || name == "..") name += 'x';
  }
  return name;
}

std::string MakeData(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(4096);
  // Repetitive data long enough to fill the LZW table and make it start over.
  std::string period = in.ConsumeRandomLengthString(16);
  if (period.empty()) period = "x";
  size_t len = in.ConsumeIntegralInRange<size_t>(0, in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 60'000 : 2'000);
  std::string data;
  data.reserve(len);
  uint32_t noise = in.ConsumeIntegral<uint32_t>();
  for (size_t k = 0; k < len; ++k) {
    noise = noise * 1103515245u + 12345u;
    data += (noise >> 28) == 0 ? static_cast<char>(noise >> 16) : period[k % period.size()];
  }
  return data;
}

std::vector<zoo::MemoryMember> MakeMembers(FuzzedDataProvider& in) {
  std::vector<zoo::MemoryMember> members;
  int n = in.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < n; ++i) {
    zoo::MemoryMember m;
    // A name already used, now and then, to replace a member.
    if (!members.empty() && in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      m.stored_name = members[in.ConsumeIntegralInRange<size_t>(0, members.size() - 1)].stored_name;
    } else {
      m.stored_name = MakeName(in);
    }
    m.data = MakeData(in);
    m.mtime.tv_sec = in.ConsumeIntegralInRange<int64_t>(0, 5'000'000'000);
    m.mtime.tv_nsec = in.ConsumeIntegralInRange<long>(0, 999'999'999);
    m.mode = in.ConsumeIntegralInRange<uint32_t>(0, 0777);
    members.push_back(std::move(m));
  }
  return members;
}

struct Expected {
  std::string name;
  std::string data;
  time_t mtime;
};

// What adding `add` to an archive holding `old` must give.
std::vector<Expected> Merged(const std::vector<Expected>& old, const std::vector<zoo::MemoryMember>& add) {
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < add.size(); ++i) last[add[i].stored_name] = i;
  auto from_add = [&](size_t i) { return Expected{add[i].stored_name, add[i].data, DosTime(add[i].mtime)}; };
  std::vector<Expected> out;
  std::set<size_t> placed;
  for (const Expected& e : old) {
    auto it = last.find(e.name);
    if (it == last.end()) {
      out.push_back(e);
    } else if (placed.insert(it->second).second) {
      out.push_back(from_add(it->second));
    }
  }
  for (size_t i = 0; i < add.size(); ++i) {
    if (last[add[i].stored_name] == i && placed.count(i) == 0) out.push_back(from_add(i));
  }
  return out;
}

void CheckReadsAs(const std::string& archive, const std::vector<Expected>& expected) {
  std::vector<zoo::MemberInfo> members;
  std::vector<std::string> contents;
  std::string err;
  Check(zoo::ReadArchiveFromMemory(archive, &members, &contents, &err), "a written archive reads back");
  Check(members.size() == expected.size() && contents.size() == expected.size(), "every member reads back");
  for (size_t i = 0; i < expected.size(); ++i) {
    Check(members[i].name == expected[i].name, "a member keeps its name and place");
    Check(contents[i] == expected[i].data && members[i].size == expected[i].data.size(),
          "a member keeps its bytes");
    Check(members[i].mtime.tv_sec == expected[i].mtime, "a member keeps its time as DOS keeps it");
    Check(members[i].method == 0 || members[i].method == 1, "the writer stores or uses LZW");
  }
}

bool AllAcceptable(const std::vector<zoo::MemoryMember>& members) {
  for (const auto& m : members) {
    if (!NameAcceptable(m.stored_name)) return false;
  }
  return true;
}

void WriteAndReadBack(FuzzedDataProvider& in) {
  std::vector<zoo::MemoryMember> first = MakeMembers(in);
  std::vector<zoo::MemoryMember> second = MakeMembers(in);
  std::string archive, err;
  bool ok = zoo::WriteArchiveToMemory("", first, &archive, &err);
  Check(ok == AllAcceptable(first), "a set is refused exactly for a bad name");
  if (!ok) return;
  std::vector<Expected> expected = Merged({}, first);
  CheckReadsAs(archive, expected);

  std::string updated;
  ok = zoo::WriteArchiveToMemory(archive, second, &updated, &err);
  Check(ok == AllAcceptable(second), "an added set is refused exactly for a bad name");
  if (ok) CheckReadsAs(updated, Merged(expected, second));
}

void ReadArbitrary(std::string_view bytes) {
  std::vector<zoo::MemberInfo> members;
  std::vector<std::string> contents;
  std::string err;
  if (!zoo::ReadArchiveFromMemory(bytes, &members, &contents, &err)) {
    Check(!err.empty(), "a refused archive says why");
    return;
  }
  std::string copy;
  Check(zoo::WriteArchiveToMemory(bytes, {}, &copy, &err), "an archive that reads can be carried over");
  std::vector<Expected> expected;
  for (size_t i = 0; i < members.size(); ++i) {
    expected.push_back({members[i].name, contents[i], members[i].mtime.tv_sec});
  }
  CheckReadsAs(copy, expected);
}

void Lzw(FuzzedDataProvider& in) {
  uint64_t size = in.ConsumeIntegralInRange<uint64_t>(0, 1 << 20);
  std::string packed = in.ConsumeRandomLengthString(8192);
  std::string out, err;
  if (zoo::LzwExpand(packed, size, &out, &err)) Check(out.size() == size, "an expanded stream has its size");
  Check(out.size() <= size, "expanding stays within the stated size");
  std::string data = MakeData(in);
  std::string round;
  Check(zoo::LzwExpand(zoo::LzwCompress(data), data.size(), &round, &err) && round == data,
        "compressing then expanding gives the data back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Member times are local wall-clock time: UTC makes every time exact, and
  // so the local times below are the ends of the DOS range in UTC.
  setenv("TZ", "UTC0", 1);
  tzset();
  g_first_dos_time = test_support::LocalTime(1980, 1, 1, 0, 0, 0);
  g_last_dos_time = test_support::LocalTime(2107, 12, 31, 23, 59, 58);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: WriteAndReadBack(in); break;
    case 1: {
      std::string bytes = in.ConsumeRemainingBytesAsString();
      ReadArbitrary(bytes);
      break;
    }
    default: Lzw(in); break;
  }
  return 0;
}
