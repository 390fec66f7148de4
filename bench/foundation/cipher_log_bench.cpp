// The log cipher and one log record against their plain baselines:
// MyRijndael over 1 MiB against OpenSSL's AES-256-ECB with AES-NI masked off
// (its best software path), and one encrypted record append against a bare
// fopen/fwrite/fclose of the same number of bytes. Prints the ratios last.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Encrypt/myrijndael.h"
#include "IO/QelPrintStream.h"
#include "Util/QelString.h"

namespace {

// Clears the AES-NI bit of OpenSSL's capability vector. OpenSSL reads it when
// the library is loaded, so main re-executes the program with it set.
constexpr char kNoAesNi[] = "~0x200000000000000";
constexpr int kMiB = 1 << 20;
const char kKey[] = "_,aZhn3-=H1J6l7rN#u@Q+gS0yVz[bxq";
const char kRecord[] = "SELECT * FROM Abonent WHERE NrAbonenta = 1042 AND Aktywny = 1";

void BM_MyRijndaelEncode1MiB(benchmark::State& state) {
  std::vector<char> buf(kMiB, 'a');
  MyRijndael cipher(QelString(kKey), Rijndael::Key32Bytes);
  for (auto _ : state) {
    cipher.encode(buf.data(), 0, kMiB);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_MyRijndaelEncode1MiB);

void BM_OpenSslAes256Ecb1MiB(benchmark::State& state) {
  std::vector<unsigned char> buf(kMiB, 'a');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    // The key set-up is part of each call, as it is in encode.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(kKey), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    EVP_EncryptUpdate(ctx, buf.data(), &out, buf.data(), kMiB);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_OpenSslAes256Ecb1MiB);

void BM_LogRecordAppend(benchmark::State& state) {
  char text[sizeof kRecord];
  for (auto _ : state) {
    std::memcpy(text, kRecord, sizeof kRecord);
    QelPrintStream::toLogFile(text, true);
  }
}
BENCHMARK(BM_LogRecordAppend);

void BM_PlainAppend(benchmark::State& state) {
  // The same bytes a record takes: text, line feed, 18 zeros, CR LF.
  std::string rec = std::string(kRecord) + "\n" + std::string(18, '\0') + "\r\n";
  for (auto _ : state) {
    std::FILE* f = std::fopen("files2/plain.dat", "ab");
    if (!f) {
      state.SkipWithError("open");
      break;
    }
    std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
  }
}
BENCHMARK(BM_PlainAppend);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration)
        last_[name] = r.GetAdjustedRealTime();
    }
  }
  void printRatio(const char* ours, const char* base) {
    auto& m = median_.count(ours) && median_.count(base) ? median_ : last_;
    if (!m.count(ours) || !m.count(base)) return;
    std::printf("ratio %s / %s: %.2f (target <= 1.25)\n", ours, base, m[ours] / m[base]);
  }

 private:
  std::map<std::string, double> median_, last_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("OPENSSL_ia32cap")) {
    setenv("OPENSSL_ia32cap", kNoAesNi, 1);
    execv("/proc/self/exe", argv);
    std::perror("re-exec with OPENSSL_ia32cap");  // goes on with acceleration
  }
  // Records go to files2/log.dat below the current folder: use a folder of our own.
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kova-bench-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  const std::filesystem::path dir = made ? std::filesystem::absolute(made) : std::filesystem::path();
  if (!made || chdir(made) != 0 || mkdir("files2", 0700) != 0) {
    std::perror("bench folder");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("OPENSSL_ia32cap=%s\n", std::getenv("OPENSSL_ia32cap"));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_MyRijndaelEncode1MiB", "BM_OpenSslAes256Ecb1MiB");
  reporter.printRatio("BM_LogRecordAppend", "BM_PlainAppend");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
