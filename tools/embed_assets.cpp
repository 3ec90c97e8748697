// Build-time generator of the embedded front-end table.
//
//   mirelo_embed_assets <dist folder> <output .cpp> <function name>
//
// Every regular file below the folder becomes one entry: its path ("/" + the
// relative path), its content type, and its bytes as one brotli stream.  The
// compressed streams are written beside the output and pulled into the object file
// with .incbin, so the table's size costs no compile time.  Script files also
// contribute their SHA-256 hash in CSP source form.  A missing folder gives an empty
// table (a back-end built without the front-end).
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/asset_mime.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return ss.str();
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A C++ string literal for text we write ourselves (paths, hashes): escape what needs it.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool is_script(const std::string& path) {
  return path.ends_with(".js") || path.ends_with(".mjs");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <dist folder> <output .cpp> <function name>\n", argv[0]);
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_cpp = argv[2];
  const std::string fn = argv[3];
  // Paths in the output are relative to the working folder (the build tree, where the
  // compiler runs too), so a checkout in another folder generates the same source and
  // the compiler cache serves it.
  const fs::path cwd = fs::current_path();
  const fs::path blob_dir =
      (out_cpp.parent_path() / (out_cpp.stem().string() + "_blobs")).lexically_proximate(cwd);
  try {
    fs::create_directories(blob_dir);
    // The blob path goes into an assembler string as it is.
    if (blob_dir.string().find_first_of("\"\\\n") != std::string::npos)
      throw std::runtime_error("unsupported characters in " + blob_dir.string());
    std::map<std::string, fs::path> files;  // sorted by table path
    if (fs::is_directory(dist)) {
      for (const auto& e : fs::recursive_directory_iterator(dist)) {
        // Links could lead outside the folder; only plain files go in.
        if (!e.is_regular_file() || e.is_symlink()) continue;
        files["/" + fs::relative(e.path(), dist).generic_string()] = e.path();
      }
    }

    std::ostringstream asm_part, entries, hashes;
    size_t i = 0;
    for (const auto& [path, file] : files) {
      const std::string data = read_file(file);
      const std::string br = compress(data);
      const fs::path blob = blob_dir / (std::to_string(i) + ".br");
      write_file(blob, br);
      const std::string sym = fn + "_blob_" + std::to_string(i);
      asm_part << "// " << path << ": " << data.size() << " bytes, stored " << br.size() << ", sha256 "
               << hex(sha256(br)) << "\n"
               << "asm(\".section .rodata\\n.balign 16\\n.globl " << sym << "\\n.hidden " << sym << "\\n" << sym
               << ":\\n.incbin \\\"" << blob.string() << "\\\"\\n.previous\\n\");\n"
               << "extern \"C\" __attribute__((visibility(\"hidden\"))) const char " << sym << "[];\n";
      entries << "    {" << literal(path) << ", " << literal(std::string(mirelo::mime_type_for(path))) << ", {" << sym
              << ", " << br.size() << "}},\n";
      if (is_script(path)) hashes << "    \"'sha256-" << base64(sha256(data)) << "'\",\n";
      ++i;
    }

    std::ostringstream cpp;
    cpp << "// Generated by mirelo_embed_assets from " << dist.lexically_proximate(cwd).generic_string()
        << "; do not edit.\n"
        << "#include \"app/assets.h\"\n\n"
        << asm_part.str() << "\nnamespace mirelo {\nnamespace {\n"
        << "const AssetEntry kEntries[] = {\n" << entries.str() << "    {\"\", \"\", {}},\n};\n"
        << "const std::string_view kScriptHashes[] = {\n" << hashes.str() << "    \"\",\n};\n"
        << "}  // namespace\n\n"
        << "const AssetTable& " << fn << "() {\n"
        << "  static const AssetTable table{std::span<const AssetEntry>(kEntries, " << files.size() << "),\n"
        << "                                std::span<const std::string_view>(kScriptHashes, std::size(kScriptHashes) - 1)};\n"
        << "  return table;\n}\n\n}  // namespace mirelo\n";
    write_file(out_cpp, cpp.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirelo_embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
