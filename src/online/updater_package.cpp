// The update package: its minisign signature, its unpacking into a staging
// directory beside the install directory, and the swap by rename.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "core/oserror.h"
#include "online/updater.h"

namespace tarnfeld {

namespace {

constexpr size_t kKeyIdBytes = 8;

// Chosen for anything wrong with the signature or its signed version; the user then sees one fixed
// sentence, and `why` does not reach the page. Texts given to other_error are shown as they are.
UpdaterError bad_signature(std::string why) { return UpdaterError{UpdaterErrorKind::bad_signature, std::move(why)}; }
UpdaterError other_error(std::string text) { return UpdaterError{UpdaterErrorKind::other, std::move(text)}; }

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoded data is shorter than its base64 text, so a buffer of the text's size is large enough;
  // it is cut to the real length at the end.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Line breaks are skipped. Because an end pointer is passed, libsodium stops at a foreign
  // character without failing, so the comparison with the end of the text is what refuses trailing
  // garbage.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Carriage returns and blank lines are dropped, so the readers below can address lines by index
// whichever line ending the file uses.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// A minisign public key file: "untrusted comment: …" and the base64 of
// "Ed", the key id and the Ed25519 key.
std::optional<PublicKey> read_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  // The exact size, 2 + 8 + 32 = 42 bytes, is what makes the two cuts below valid and gives
  // ed25519_verify a key of full length.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  return PublicKey{raw->substr(2, kKeyIdBytes), raw->substr(2 + kKeyIdBytes)};
}

// The lengths of signature and key are not passed on to libsodium, so callers must have checked
// them: 64 bytes for the signature and 32 for the key.
bool ed25519_verify(std::string_view signature, std::string_view message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// The version a trusted comment names: its "version:X" field.
std::optional<std::string> signed_version(const std::string& trusted_comment) {
  // Fields are separated by white space and the first match counts: "timestamp:1 version:1.4.0"
  // gives "1.4.0". The 8 is the length of "version:".
  std::istringstream fields(trusted_comment);
  for (std::string field; fields >> field;)
    if (field.rfind("version:", 0) == 0) return field.substr(8);
  return std::nullopt;
}

// ---- Unpacking ----

// An archive name is taken only when it stays inside the staging directory:
// relative, without "..", and not empty. The staging path is then put in
// front, which is why libarchive's own absolute-path refusal cannot be used.
std::optional<std::string> safe_entry_name(const char* name) {
  // There are three outcomes: none refuses the package, an empty string stands for the archive's
  // root and is skipped, and anything else is the cleaned name. "./app/bin/" becomes "app/bin".
  if (!name) return std::nullopt;
  std::string n = name;
  while (n.rfind("./", 0) == 0) n.erase(0, 2);
  while (!n.empty() && n.back() == '/') n.pop_back();
  if (n.empty() || n == ".") return std::string();
  // Tested after the leading "./" is gone, so that ".//etc" is recognised as absolute too. Only a
  // whole part equal to ".." is refused below; a name such as "a..b" passes.
  if (n.front() == '/') return std::nullopt;
  std::istringstream parts(n);
  for (std::string part; std::getline(parts, part, '/');)
    if (part == "..") return std::nullopt;
  return n;
}

std::optional<std::string> copy_entry_data(archive* in, archive* out) {
  const void* buf;
  size_t size;
  la_int64_t offset;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return std::nullopt;
    // libarchive's warnings are negative as well, so a mere warning also ends the unpacking. Its
    // message can be null, hence the fallback text.
    if (r < ARCHIVE_OK) return std::string(archive_error_string(in) ? archive_error_string(in) : "read error");
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_OK)
      return std::string(archive_error_string(out) ? archive_error_string(out) : "write error");
  }
}

std::optional<std::string> unpack_entries(archive* in, archive* out, const std::filesystem::path& staging) {
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if (r < ARCHIVE_OK) return std::string(archive_error_string(in) ? archive_error_string(in) : "bad archive");
    auto name = safe_entry_name(archive_entry_pathname(entry));
    if (!name) return "unsafe path " + std::string(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    if (name->empty()) continue;  // the archive's own root
    auto type = archive_entry_filetype(entry);
    // Plain files, directories and symbolic links are let through. A hard link is asked for
    // separately because it is marked by its link name, not by a file type of its own.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      return "unsupported entry " + *name;
    archive_entry_set_pathname(entry, (staging / *name).c_str());
    // Set-id and sticky bits are never taken from a downloaded package.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out, entry) < ARCHIVE_OK)
      return std::string(archive_error_string(out) ? archive_error_string(out) : "cannot write " + *name);
    if (auto failed = copy_entry_data(in, out)) return failed;
    if (archive_write_finish_entry(out) < ARCHIVE_OK)
      return std::string(archive_error_string(out) ? archive_error_string(out) : "cannot finish " + *name);
  }
}

}  // namespace

std::optional<std::string> unpack_package(std::string_view package, const std::filesystem::path& staging) {
  archive* in = archive_read_new();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive* out = archive_write_disk_new();
  // The symlink option makes libarchive refuse to write through a symbolic link, so an entry
  // cannot use a link unpacked earlier to leave the staging directory.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::optional<std::string> failed;
  if (archive_read_open_memory(in, package.data(), package.size()) != ARCHIVE_OK)
    failed = std::string(archive_error_string(in) ? archive_error_string(in) : "cannot open archive");
  else
    failed = unpack_entries(in, out, staging);
  // Closing is part of the work: libarchive sets the final modes and times of directories only
  // then. It also runs after a failure, and the first error is the one kept. Both messages are
  // copied before the handles that own them are freed.
  if (archive_write_close(out) != ARCHIVE_OK && !failed) failed = std::string("cannot close the unpacked files");
  archive_write_free(out);
  archive_read_free(in);
  return failed;
}

namespace {

// Resolved once, before any update: after a swap /proc/self/exe names the
// old, removed file, while the install directory stays where it was.
std::filesystem::path running_install_dir() {
  // The static is filled on the first call and kept for the life of the process, an empty path
  // included if the link could not be read.
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
  }();
  return dir;
}

// Exchanges the two directories in one step where the file system can;
// otherwise moves the old one aside first and back again on failure.
std::optional<std::string> swap_in(const std::filesystem::path& staging, const std::filesystem::path& install,
                                   const std::filesystem::path& aside) {
  // With the exchange the install path names a complete directory at every moment, first the old
  // one and then the new one.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) == 0) {
    std::error_code ec;
    std::filesystem::rename(staging, aside, ec);  // staging now holds the old install
    return std::nullopt;
  }
  // Only these two errors, which mean that the kernel or file system does not know the exchange,
  // lead to the two-step way. Any other failure is returned with nothing moved.
  if (errno != EINVAL && errno != ENOSYS) return last_os_error();
  if (::rename(install.c_str(), aside.c_str()) != 0) return last_os_error();
  if (::rename(staging.c_str(), install.c_str()) != 0) {
    // The reason is read before the old directory is moved back, because that rename may overwrite
    // errno.
    std::string why = last_os_error();
    ::rename(aside.c_str(), install.c_str());
    return why;
  }
  return std::nullopt;
}

}  // namespace

UpdaterResult<std::string> verify_minisign(std::string_view message, std::string_view signature_file,
                                           std::string_view public_key_file) {
  auto key = read_public_key(public_key_file);
  if (!key) return other_error("更新公钥读不懂");
  // Four lines are needed: a comment, the signature of the file, the trusted comment, and a second
  // signature that covers the first one together with the trusted comment.
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0)
    return bad_signature("the signature file is malformed");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The first signature is 2 + 8 + 64 = 74 bytes: algorithm, key id and the Ed25519 signature. The
  // second is the bare 64 bytes. The cuts and verifications below rely on these sizes.
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return bad_signature("the signature data is malformed");
  // Only prehashed signatures ("ED": Ed25519 over the BLAKE2b-512 of the
  // file) are accepted; they are what minisign makes by default.
  if (sig->compare(0, 2, "ED") != 0) return bad_signature("the signature is not a prehashed minisign signature");
  if (sig->compare(2, kKeyIdBytes, key->key_id) != 0) return bad_signature("the signature was made with another key");
  // The largest output size is 64 bytes, which makes this the BLAKE2b-512 that a prehashed
  // signature covers.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  std::string_view signature = std::string_view(*sig).substr(2 + kKeyIdBytes);
  if (!ed25519_verify(signature, std::string_view(reinterpret_cast<char*>(hash), sizeof hash), key->key))
    return bad_signature("the signature does not match the package");
  std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  // Without this check the comment could be changed while the package still verified, and
  // verify_package takes the signed version from it.
  if (!ed25519_verify(*global, std::string(signature) + trusted, key->key))
    return bad_signature("the trusted comment does not match its signature");
  return trusted;
}

std::optional<UpdaterError> check_updater_settings(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return other_error("这个版本没有配置更新地址，不能自动更新");
  if (settings.pubkey.empty()) return other_error("这个版本没有配置更新公钥，不能自动更新");
  auto file = base64_decode(settings.pubkey);
  if (!file || !read_public_key(*file)) return other_error("这个版本的更新公钥读不懂，不能自动更新");
  return std::nullopt;
}

std::optional<UpdaterError> verify_package(const FoundUpdate& update, std::string_view package) {
  if (auto bad = check_updater_settings(update.settings)) return bad;
  auto signature_file = base64_decode(update.signature);
  if (!signature_file) return other_error("更新包的签名不是有效的 base64");
  // The key can be dereferenced without a test because check_updater_settings has just decoded the
  // same text.
  auto verified = verify_minisign(package, *signature_file, *base64_decode(update.settings.pubkey));
  if (auto* error = std::get_if<UpdaterError>(&verified)) return *error;
  auto version = signed_version(std::get<0>(verified));
  if (!version) return bad_signature("the signature names no version");
  // The texts must be identical, unlike in compare_versions, where build metadata is ignored. A
  // correctly signed 1.3.0 package that a manifest offers as 1.4.0 is refused here.
  if (*version != update.version) return bad_signature("the signature was made for version " + *version);
  return std::nullopt;
}

UpdaterResult<std::filesystem::path> install_target(const UpdaterSettings& settings) {
  std::filesystem::path install = settings.install_dir.empty() ? running_install_dir() : settings.install_dir;
  std::error_code ec;
  // Resolves symbolic links, so that the later renames act on the real directory and its real
  // parent, not on a link to it.
  install = std::filesystem::weakly_canonical(install, ec);
  if (install.empty() || ec || !std::filesystem::exists(install / kInstallMarker))
    return other_error("安装更新失败：" + install.string() + " 不是安装包装好的岚渡集，请到发布页下载新版本");
  const std::filesystem::path parent = install.parent_path();
  // The parent must be writable too, since the staging directory is created there and the swap
  // renames entries in it.
  if (::access(install.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
    return other_error("安装更新失败：没有写入 " + install.string() + " 的权限，请用有权限的账号再试");
  return install;
}

std::optional<UpdaterError> install_update(const FoundUpdate& update, std::string_view package) {
  if (auto bad = verify_package(update, package)) return bad;
  auto target = install_target(update.settings);
  if (auto* refused = std::get_if<UpdaterError>(&target)) return *refused;
  const std::filesystem::path install = std::get<0>(target);
  const std::filesystem::path parent = install.parent_path();
  std::error_code ec;
  const std::string suffix = "-" + std::to_string(::getpid());
  // Both directories lie beside the install directory, because a rename works only within one file
  // system. For /opt/app and process 42 they are /opt/.app.staging-42 and /opt/.app.old-42.
  const auto staging = parent / ("." + install.filename().string() + ".staging" + suffix);
  const auto aside = parent / ("." + install.filename().string() + ".old" + suffix);
  // Clears what an earlier attempt under the same process id left behind; otherwise mkdir would
  // fail on the existing directory.
  std::filesystem::remove_all(staging, ec);
  std::filesystem::remove_all(aside, ec);
  if (::mkdir(staging.c_str(), 0755) != 0) return other_error("安装更新失败：" + last_os_error());
  auto cleanup = [&] { std::filesystem::remove_all(staging, ec); };
  if (auto failed = unpack_package(package, staging)) {
    cleanup();
    return other_error("更新包解不开：" + *failed);
  }
  // Checked before the swap, while the old install is still in place. A new install without the
  // marker would be refused by install_target at the next update.
  for (const char* needed : {kInstallMarker, "tarnfeld"}) {
    if (!std::filesystem::is_regular_file(staging / needed)) {
      cleanup();
      return other_error(std::string("更新包内容不完整：缺少 ") + needed);
    }
  }
  if (auto failed = swap_in(staging, install, aside)) {
    cleanup();
    return other_error("安装更新失败：" + *failed);
  }
  std::filesystem::remove_all(aside, ec);  // the old install; a leftover does no harm
  return std::nullopt;
}

}  // namespace tarnfeld
