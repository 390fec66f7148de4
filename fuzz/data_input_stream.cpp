// DataInputStream over arbitrary bytes. Byte 0 gives the length of a program
// that follows it; the rest is the array read. Each program byte picks a read
// and the next one its argument (0x7F and 0x80 stand for the extremes).
#include <climits>
#include <vector>

#include "Exception/StringIndexOutOfBoundsException.h"
#include "IO/DataInputStream.h"
#include "fuzz/support.h"

namespace kovafuzz {

int dataInputStream(const uint8_t* data, size_t size) {
  setUp();
  if (size == 0) return 0;
  size_t programLength = data[0];
  if (programLength > size - 1) programLength = size - 1;
  const uint8_t* program = data + 1;
  const uint8_t* bytes = program + programLength;
  const size_t byteCount = size - 1 - programLength;

  ByteArray array(static_cast<int>(byteCount));
  for (size_t i = 0; i < byteCount; ++i) array.setByte(bytes[i], static_cast<int>(i));
  DataInputStream in(&array);

  auto argument = [&](size_t& pc) {
    if (pc >= programLength) return 0;
    const uint8_t b = program[pc++];
    if (b == 0x7F) return INT_MAX;
    if (b == 0x80) return INT_MIN;
    return static_cast<int>(static_cast<int8_t>(b));
  };
  for (size_t pc = 0; pc < programLength;) {
    const uint8_t op = program[pc++] % 9;
    try {
      switch (op) {
        case 0: in.readByte(); break;
        case 1: {
          // Longer than any input: the read must throw before it writes
          // into the one-byte buffer.
          const int n = argument(pc);
          std::vector<char> buf(n > 0 && n <= 65536 ? n : 1);
          in.readBytes(buf.data(), n);
          break;
        }
        case 2: in.readLine(); break;
        case 3: in.readInt(); break;
        case 4: in.readLong(); break;
        case 5: in.readString(argument(pc)); break;
        case 6: in.incCount(argument(pc)); break;
        case 7: in.isAvailable(argument(pc)); break;
        case 8: in.isAvailable(); break;
      }
    } catch (const StringIndexOutOfBoundsException&) {
    }
  }
  return 0;
}

}  // namespace kovafuzz

KOVA_FUZZ_TARGET(kovafuzz::dataInputStream)
