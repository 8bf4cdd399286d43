// Turns a file into a C++ source file holding its bytes, so scripts and the
// local page ship inside the binary instead of beside it.
//
//   korvel_embed_tool [--brotli] <symbol> <input> <output.cpp>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  bool brotli = false;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "--brotli") {
    brotli = true;
    first = 2;
  }
  if (argc - first != 3) {
    std::fprintf(stderr, "usage: %s [--brotli] <symbol> <input> <output.cpp>\n", argv[0]);
    return 2;
  }
  const std::string symbol = argv[first];
  std::ifstream in(argv[first + 1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[first + 1]);
    return 1;
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (brotli) {
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    size_t size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               data.data(), &size, packed.data())) {
      std::fprintf(stderr, "brotli compression of %s failed\n", argv[first + 1]);
      return 1;
    }
    packed.resize(size);
    data.swap(packed);
  }
  std::ofstream out(argv[first + 2], std::ios::binary | std::ios::trunc);
  out << "// Generated from " << argv[first + 1] << "; do not edit.\n"
      << "#include <cstddef>\n#include <span>\n\nnamespace korvel::embedded {\n"
      << "namespace {\nconstexpr unsigned char data_[] = {";
  for (size_t i = 0; i < data.size(); ++i) {
    out << (i % 16 == 0 ? "\n  " : " ") << static_cast<unsigned>(data[i]) << ',';
  }
  if (data.empty()) out << "0";
  out << "\n};\n}  // namespace\n"
      << "extern const std::span<const unsigned char> " << symbol << ";\n"
      << "const std::span<const unsigned char> " << symbol << "{data_, " << data.size() << "};\n"
      << "}  // namespace korvel::embedded\n";
  return out ? 0 : 1;
}
