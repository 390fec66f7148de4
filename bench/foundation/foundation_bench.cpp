// Pairs: each of our operations beside the plain mechanism it stands against
// (the bare C call, or the byte-by-byte rebuild through append).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Util/ByteArray.h"
#include "Util/QelString.h"

namespace {

// Repeats the phrase until there are at least n bytes and cuts it there, so the text may end in
// mid-phrase. It holds no zero byte, so a QelString built from c_str() is given all n bytes.
std::string polishText(size_t n) {
  static const char kWords[] = "Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1 100% ";
  std::string s;
  while (s.size() < n) s += kWords;
  s.resize(n);
  return s;
}

void BM_FormatShort(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(QelString::format("SELECT * FROM t WHERE id=%d AND n='%s'", ++i, "x"));
}
BENCHMARK(BM_FormatShort);

void BM_SnprintfShort(benchmark::State& state) {
  int i = 0;
  char buf[8192];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "SELECT * FROM t WHERE id=%d AND n='%s'", ++i, "x");
    // The string is built inside the loop, so that this side pays for a QelString too and not only
    // for snprintf.
    benchmark::DoNotOptimize(QelString(buf));
  }
}
BENCHMARK(BM_SnprintfShort);

void BM_Repleace(benchmark::State& state) {
  const QelString text(polishText(static_cast<size_t>(state.range(0))).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(text.repleace('%', '`'));
}
BENCHMARK(BM_Repleace)->Arg(1 << 10)->Arg(1 << 14);

void BM_RepleaceByAppend(benchmark::State& state) {
  const QelString text(polishText(static_cast<size_t>(state.range(0))).c_str());
  for (auto _ : state) {
    QelString r("");
    for (int i = 0; i < text.length(); ++i) {
      // Each character is appended as a C string of its own, one letter and a terminator.
      char one[2] = {text.charAt(i) == '%' ? '`' : static_cast<char>(text.charAt(i)), 0};
      r.append(one);
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RepleaceByAppend)->Arg(1 << 10)->Arg(1 << 14);

void BM_ChangeCharset(benchmark::State& state) {
  const QelString text(polishText(2048).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(text.changeCharset(1250, 65001));
  // Throughput counts the 2048 input bytes, not the length of the converted result.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_ChangeCharset);

void BM_IndexOf(benchmark::State& state) {
  std::string hay = polishText(1 << 20);
  // The filler has no 'n', so the only match starts after the full 1 MiB and a search from the
  // front must cross all of it.
  hay += "needle";
  const QelString text(hay.c_str());
  const QelString needle("needle");
  for (auto _ : state) benchmark::DoNotOptimize(text.indexOf(needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_IndexOf);

void BM_GetBytes(benchmark::State& state) {
  std::string hex;
  for (int i = 0; i < 4096; ++i) hex += "a5";
  const QelString text(hex.c_str());
  // Made once outside the loop, so its construction is not timed. The text has 8192 digits, two
  // for each of 4096 bytes.
  ByteArray out(4096);
  for (auto _ : state) benchmark::DoNotOptimize(text.getBytes(&out, 2, 0));
}
BENCHMARK(BM_GetBytes);

}  // namespace

BENCHMARK_MAIN();
