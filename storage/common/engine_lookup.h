// How each library reaches the engine's own functions where it exports
// functions of the same names: calls from inside the library bind to its
// exports, so the engine's are looked up in the engine library itself.
#pragma once

namespace kova::storage {

class EngineLookup {
 public:
  // Finds the loaded engine library. A failure prints "<who>: cannot reach
  // the engine's <what>" and aborts; `missing` is the <what> when the
  // library itself cannot be found.
  EngineLookup(const char* who, const char* missing);

  // The engine's definition of `name` into `out`; aborts when there is none.
  template <typename F>
  void find(const char* name, F& out) const {
    out = reinterpret_cast<F>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;
  [[noreturn]] void fail(const char* what) const;

  const char* who_;
  void* lib_ = nullptr;
};

}  // namespace kova::storage
