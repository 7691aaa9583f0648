// Build-time tool: compresses every file of the exported page with brotli and writes a C++ source holding
// them as a static table of webshell::EmbeddedAsset rows, so the exported page ships inside the executable.
//
//   embed_assets <folder> <output.cpp> <function-name> [<depfile>]
//
// The folder must be a finished export: its manifest (.vesket-export, written last by the export) lists
// every file with its size, and the folder must hold exactly those files, index.html among them. A
// missing folder, a missing manifest, an empty export, or a file that is missing, of another size or not
// listed stops the build with a message. The files are checked again after reading, so an export that
// starts meanwhile is noticed too. The depfile names the manifest and every file embedded, so the build
// embeds again whenever the export changes.
//
// The generated function returns the table as a span. Paths are "/"-rooted and use "/" separators.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                             out.data())) {
    std::cerr << "embed_assets: brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

constexpr const char* kManifest = ".vesket-export";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  std::exit(1);
}

// The manifest's files (relative path -> size), or a message saying why the folder is not a finished export.
std::map<std::string, std::uintmax_t> read_manifest(const fs::path& root) {
  const std::string where = root.string();
  std::ifstream in(root / kManifest, std::ios::binary);
  if (!in) {
    fail(where + " has no " + kManifest + ": it is not a finished page export (an export still running, or one "
         "that failed). Export the page again (scripts/build does).");
  }
  std::string line;
  std::getline(in, line);
  if (line != "vesket-export 1") fail(where + "/" + kManifest + " is not a page export manifest");
  std::getline(in, line);
  if (line.rfind("inputs ", 0) != 0) fail(where + "/" + kManifest + " is not a page export manifest");
  std::map<std::string, std::uintmax_t> files;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto space = line.find(' ');
    std::uintmax_t size = 0;
    try {
      std::size_t used = 0;
      size = std::stoull(line.substr(0, space), &used);
      if (space == std::string::npos || used != space) throw std::invalid_argument("size");
    } catch (const std::exception&) {
      fail(where + "/" + kManifest + " has an unreadable line: " + line);
    }
    files[line.substr(space + 1)] = size;
  }
  if (files.empty()) fail("the page export in " + where + " is empty");
  if (!files.contains("index.html")) fail("the page export in " + where + " has no index.html");
  return files;
}

// The folder's files, checked against the manifest: the same names and sizes.
std::vector<fs::path> checked_files(const fs::path& root, const std::map<std::string, std::uintmax_t>& listed) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (rel == kManifest) continue;
    if (!listed.contains(rel)) {
      fail("the page export in " + root.string() + " holds " + rel + ", which its manifest does not list");
    }
    files.push_back(it->path());
  }
  if (ec) fail("cannot read " + root.string() + ": " + ec.message());
  for (const auto& [rel, size] : listed) {
    const auto actual = fs::file_size(root / rel, ec);
    if (ec) fail("the page export in " + root.string() + " is incomplete: " + rel + " is missing");
    if (actual != size) {
      fail("the page export in " + root.string() + " is incomplete: " + rel + " has " + std::to_string(actual) +
           " bytes, the manifest says " + std::to_string(size));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A path as make's depfile syntax wants it.
std::string depfile_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_if_changed(const std::string& path, const std::string& text) {
  std::ifstream existing(path, std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
  if (old == text) return;
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: embed_assets <folder> <output.cpp> <function-name> [<depfile>]\n";
    return 2;
  }
  const fs::path root = argv[1];
  if (!fs::is_directory(root)) {
    fail(root.string() + " does not exist: export the page first (scripts/build does)");
  }
  const auto listed = read_manifest(root);
  const auto files = checked_files(root, listed);

  std::ostringstream out;
  out << "// Generated by embed_assets from the exported page. Do not edit.\n"
      << "#include <span>\n#include \"webshell/assets.h\"\n\nnamespace {\n";
  std::vector<std::string> rows;
  std::size_t index = 0;
  for (const auto& file : files) {
    auto data = read_file(file);
    const std::string rel = fs::relative(file, root).generic_string();
    if (data.size() != listed.at(rel)) fail("the page export in " + root.string() + " changed while it was read");
    auto packed = compress(data);
    out << "alignas(16) const unsigned char kAsset" << index << "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(packed[i]) << ",";
    }
    out << "};\n";
    std::ostringstream row;
    row << "{\"" << escape("/" + rel) << "\", \"\", std::span<const std::uint8_t>(kAsset" << index << ", "
        << packed.size() << "), " << data.size() << "}";
    rows.push_back(row.str());
    ++index;
  }
  // An export that began while this one was read has replaced or removed the manifest.
  if (read_manifest(root) != listed) fail("the page export in " + root.string() + " changed while it was read");
  out << "const webshell::EmbeddedAsset kTable[] = {\n";
  for (const auto& row : rows) out << "    " << row << ",\n";
  out << "};\n}  // namespace\n\n"
      << "std::span<const webshell::EmbeddedAsset> " << argv[3] << "() { return kTable; }\n";
  write_if_changed(argv[2], out.str());

  if (argc == 5) {
    std::string deps = depfile_path(argv[2]) + ":";
    deps += " \\\n  " + depfile_path(fs::absolute(root / kManifest).string());
    for (const auto& file : files) deps += " \\\n  " + depfile_path(fs::absolute(file).string());
    write_if_changed(argv[4], deps + "\n");
  }
  std::cout << "embed_assets: " << files.size() << " files\n";
  return 0;
}
