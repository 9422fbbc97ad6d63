/*
 * Takes uploaded files from a multipart form into object storage and serves them back to viewers.
 * On the way in, FilesOf selects and checks the form's files, Prepare gives them stored names and
 * keys, and PutEach or PutByField stores each one before the caller's callback runs for it. On the
 * way out, ServeViewer turns a name into a key through Remembered, and ServeObject answers from
 * the storage's kept copies or from the store. The upload steps must run in that order, since the
 * put loops use the keys Prepare built.
 */
#include "utils/uploads/uploads.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <stdexcept>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/time.hpp"
#include "base/text.hpp"
#include "clients/object_store.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "web/context.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

namespace uploads {

namespace {

// Longest base name kept, in bytes (cut at a character boundary).
constexpr size_t kMaxBaseName = 255;
// Longest extension accepted.
constexpr size_t kMaxExtension = 16;

bool AsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes for a stored file name");
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The bytes are read unsigned so that the shift gives 0 to 15: 0xA7 becomes "a7". Two digits per
  // byte make 32 from 16 bytes.
  for (unsigned char b : raw) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Types served inline: images (not SVG, which can carry script), PDF, audio, video, plain text.
bool ServedInline(std::string_view type) {
  // Tested first, because the "image/" prefix below would let this type through.
  if (type == "image/svg+xml") return false;
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/") ||
         type == "application/pdf" || type == "text/plain; charset=utf-8";
}

// The keys are lower case without the dot, which ContentTypeOf counts on when it retries in lower
// case. std::less<> lets it search with a string_view without building a string. A type added here
// is served as a download unless ServedInline accepts it.
const std::map<std::string, std::string, std::less<>>& MediaTypes() {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"xml", "text/xml; charset=utf-8"},
      {"xhtml", "application/xhtml+xml"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"ogv", "video/ogg"},
      {"webm", "video/webm"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"rtf", "application/rtf"},
  };
  return types;
}

// Cuts `s` to at most `n` bytes without splitting a UTF-8 character.
void CutUtf8(std::string& s, size_t n) {
  if (s.size() <= n) return;
  // s[end] is the first byte to be dropped; while it is a continuation byte (10xxxxxx), the cut
  // lies inside a character and moves back. "aé" is 61 C3 A9: with n = 2, A9 moves end to 1, C3
  // stops it, and "a" remains.
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

}  // namespace

ClientName ReadClientName(std::string_view sent_name) {
  // The base name: what follows the last path separator of either kind.
  auto slash = sent_name.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? sent_name : sent_name.substr(slash + 1);
  ClientName out;
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f) out.base += static_cast<char>(c);  // control characters go
  // Leading blanks and trailing blanks and dots carry nothing ("..", "name.").
  auto first = out.base.find_first_not_of(' ');
  // A name of blanks only gives npos, on which substr would throw out_of_range; it becomes empty
  // instead and is refused below for having no extension.
  out.base = first == std::string::npos ? std::string() : out.base.substr(first);
  while (!out.base.empty() && (out.base.back() == ' ' || out.base.back() == '.')) out.base.pop_back();
  // The extension is read from the name as sent; a long name is shortened in its stem only.
  auto dot = out.base.rfind('.');
  if (dot == std::string::npos)
    throw response::Error(web::status::kBadRequest,
                          "The file name has no extension: a file needs one, such as .jpg or .pdf");
  // Not empty here: trailing dots were removed above, so at least one character follows the last
  // dot.
  const std::string ext = out.base.substr(dot + 1);
  if (ext.size() > kMaxExtension || !std::all_of(ext.begin(), ext.end(), AsciiAlnum))
    throw response::Error(web::status::kBadRequest, "The file name's extension may hold only letters and digits");
  out.extension = service::AsciiLower(ext);
  out.stem = out.base.substr(0, dot);
  // The extension and its dot take their share of the 255 bytes first, so "PDF" leaves 251 for the
  // stem. The length check above keeps this subtraction from wrapping. The cut may end on a blank
  // or dot, hence the second trim.
  CutUtf8(out.stem, kMaxBaseName - ext.size() - 1);
  while (!out.stem.empty() && (out.stem.back() == ' ' || out.stem.back() == '.')) out.stem.pop_back();
  out.base = out.stem + "." + ext;
  return out;
}

std::vector<PreparedFile> Prepare(const std::vector<const web::UploadedFile*>& files, const Kind& kind) {
  if (kind.single_file && files.size() != 1)
    throw response::Error(web::status::kBadRequest, "Exactly one file is taken here: send a single file");
  // All names are read before the first key is made, so one bad name refuses the whole batch. The
  // entries borrow the uploaded files by pointer, so the files must outlive them.
  std::vector<PreparedFile> out;
  for (const auto* f : files) out.push_back(PreparedFile{.file = f, .name = ReadClientName(f->filename)});
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::string folder = kind.prefix;
  // tm_year counts from 1900 and tm_mon from 0, so March 2025 (125 and 2) gives "2025/3/", the
  // month without a leading zero.
  if (kind.dated) folder += std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "/";
  for (auto& p : out) {
    p.stored_name = RandomHex(16) + "." + p.name.extension;
    p.key = folder + p.stored_name;
  }
  return out;
}

void PutEach(clients::MinioClient& client, logger::Logger& log, const std::vector<PreparedFile>& files,
             const std::function<void(const PreparedFile&)>& named) {
  for (const auto& p : files) {
    log.Info()
        .Str("timestamp", db::FormatTime(db::Now()))
        .Str("Service:Resource", "Uploader:: loop1")
        .Any("data", FileDescription(*p.file))
        .Msg();
    // The put comes first so that the callback is not reached when it throws. An exception from
    // either ends the loop: earlier files stay stored and named, later ones are not tried.
    client.PutObject(p.key, p.file->content);
    named(p);
  }
}

// Walks the batch once per distinct field, so files sent under a, b, a are stored as both of a,
// then b.
void PutByField(clients::MinioClient& client, logger::Logger& log, const std::vector<PreparedFile>& files,
                const std::function<void(const PreparedFile&)>& named) {
  std::vector<std::string_view> fields;
  for (const auto& p : files)
    if (std::find(fields.begin(), fields.end(), p.file->field) == fields.end()) fields.push_back(p.file->field);
  for (const auto field : fields) {
    boost::json::array described;
    for (const auto& p : files)
      if (p.file->field == field) described.emplace_back(FileDescription(*p.file));
    log.Info()
        .Str("timestamp", db::FormatTime(db::Now()))
        .Str("Service:Resource", "Uploader:: top")
        .Any("files", std::move(described))
        .Msg();
    for (const auto& p : files) {
      if (p.file->field != field) continue;
      log.Info()
          .Str("timestamp", db::FormatTime(db::Now()))
          .Str("Service:Resource", "Uploader:: loop")
          .Any("data", FileDescription(*p.file))
          .Msg();
      client.PutObject(p.key, p.file->content);
      named(p);
    }
  }
}

// Returns pointers to the form's own entries, not copies, so they are good only as long as the
// request's form data.
std::vector<const web::UploadedFile*> FilesOf(web::Ctx& ctx, FormField field) {
  std::vector<const web::UploadedFile*> out;
  for (const auto& f : ctx.MultipartFormData().files)
    if (field.every_field || f.field == field.name) out.push_back(&f);
  // A form that carries nothing to store is a mistake of the client's (a misspelt field, a file
  // input left empty), never a success that stored nothing.
  if (out.empty()) throw response::Error(web::status::kBadRequest, NoFileMessage(field.name));
  const auto most = ctx.app().settings().limits.upload_files;
  if (int64_t(out.size()) > most)
    throw response::Error(web::status::kBadRequest, "Too many files: one upload takes at most " + std::to_string(most));
  for (const auto* f : out) {
    web::RequireText(f->filename, "the file name of form field", f->field);
    if (f->content.empty())
      throw response::Error(web::status::kBadRequest, "The file sent in the form field " + f->field + " is empty");
  }
  return out;
}

std::string NoFileMessage(std::string_view field) { return "No file was sent in the form field " + std::string(field); }

boost::json::object FileDescription(const web::UploadedFile& file) {
  boost::json::object header;
  header["Content-Disposition"] = boost::json::array{
      boost::json::value("form-data; name=\"" + file.field + "\"; filename=\"" + file.filename + "\"")};
  if (!file.content_type.empty()) header["Content-Type"] = boost::json::array{boost::json::value(file.content_type)};
  return {
      {"Filename", file.filename}, {"Header", std::move(header)}, {"Size", static_cast<int64_t>(file.content.size())}};
}

std::string ContentTypeOf(std::string_view key) {
  auto slash = key.rfind('/');
  // Only the part after the last slash counts, so a dot in a folder, as in "a.b/file", is not
  // taken for an extension.
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  const auto& types = MediaTypes();
  auto it = types.find(ext);
  if (it == types.end()) it = types.find(service::AsciiLower(ext));
  return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {

// How long a process trusts a name it looked up, for changes made by other processes.
constexpr auto kNameLife = std::chrono::seconds(2);

// A tag for an object the store gave none: the object's name, which never names other bytes.
std::string TagOfName(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < 16; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out + "\"";
}

// Whether If-None-Match names `etag` (compared weakly, as the header's rules say) or is "*".
bool NotModified(const web::Ctx& ctx, std::string_view etag) {
  std::string_view wanted = ctx.Get("If-None-Match");
  if (wanted.empty() || etag.empty()) return false;
  auto weak = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  // Takes the header one comma-separated piece at a time. With W/"a", "b" and the tag "b", the
  // first piece is compared as "a" and fails, the second matches.
  while (!wanted.empty()) {
    auto comma = wanted.find(',');
    std::string_view one = wanted.substr(0, comma);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (one == "*" || weak(one) == weak(etag)) return true;
    wanted = comma == std::string_view::npos ? std::string_view() : wanted.substr(comma + 1);
  }
  return false;
}

// The headers of a viewer's answer but its length: the type, nosniff, the tag, and the attachment
// form for anything that could run script.
void SetObjectHeaders(web::Ctx& ctx, const std::string& key, const std::string& etag) {
  std::string type = ContentTypeOf(key);
  ctx.Set("X-Content-Type-Options", "nosniff");
  if (!ServedInline(type)) {
    // Whatever could run script in the browser (HTML, SVG, XML, scripts...) is a download in a
    // sandbox, never a page of this origin.
    auto slash = key.rfind('/');
    // Only characters that cannot end the quoted file name or start a new header line are kept.
    std::string name;
    for (unsigned char c : key.substr(slash == std::string::npos ? 0 : slash + 1))
      if (AsciiAlnum(c) || c == '.' || c == '_' || c == '-') name += static_cast<char>(c);
    ctx.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    ctx.Set("Content-Security-Policy", "sandbox");
  }
  ctx.Set("Content-Type", type);
  ctx.Set("ETag", etag);
}

void AnswerNotModified(web::Ctx& ctx, const std::string& etag) {
  ctx.Set("ETag", etag);
  ctx.Set("X-Content-Type-Options", "nosniff");
  ctx.Status(web::status::kNotModified);
}

void AnswerHeld(web::Ctx& ctx, const std::string& key, const clients::KeptObject& kept) {
  SetObjectHeaders(ctx, key, kept.etag);
  ctx.Set("Content-Length", std::to_string(kept.bytes->size()));
  ctx.Status(web::status::kOk).SendHeld(kept.bytes);
}

}  // namespace

void ServeObject(web::Ctx& ctx, const clients::MinioStorage& storage, const std::string& key) {
  // A kept entry comes in two forms. With bytes, it can answer in full; with null bytes only the
  // tag is known, so it can answer 304 but a full view still goes to the store.
  if (auto kept = storage.Kept(key)) {
    if (NotModified(ctx, kept->etag)) return AnswerNotModified(ctx, kept->etag);
    if (kept->bytes) return AnswerHeld(ctx, key, *kept);
  }
  auto client = storage.ConnectMinio();
  // Shared because the streaming callback at the end takes a copy, which keeps the reader alive
  // for as long as the callback exists.
  auto reader = std::make_shared<clients::ObjectReader>(client.GetObject(key));
  std::string etag = reader->ETag();
  if (etag.empty()) etag = TagOfName(key);
  const auto size = reader->Size();
  if (NotModified(ctx, etag)) {
    // Only an object too large to keep, or of unknown size, is entered by its tag alone. A small
    // one is left out, as its bytes have not been read; a later full view keeps it whole.
    if (!size || *size > storage.MaxKeptObject()) storage.Keep(key, {nullptr, etag});
    return AnswerNotModified(ctx, etag);
  }
  if (size && *size <= storage.MaxKeptObject()) {
    // Small enough to keep: read whole (a transfer that fails is answered as an error and kept
    // nowhere), then answered from memory like every later view.
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(*size);
    for (auto piece = reader->Read(); !piece.empty(); piece = reader->Read()) bytes->append(piece);
    // An empty piece ends the loop above, so a transfer cut short shows only in its length.
    // Nothing has been set on the answer yet, so the throw can still become an error answer.
    if (bytes->size() == *size) {
      clients::KeptObject kept{std::move(bytes), etag};
      storage.Keep(key, kept);
      return AnswerHeld(ctx, key, kept);
    }
    throw clients::MinioError("object storage: the object ended after " + std::to_string(bytes->size()) + " of " +
                              std::to_string(*size) + " bytes");
  }
  // Null bytes mark a tag-only entry, which lets later requests with this tag get 304 without
  // opening the object.
  storage.Keep(key, {nullptr, etag});
  SetObjectHeaders(ctx, key, etag);
  if (size) ctx.Set("Content-Length", std::to_string(*size));
  ctx.Status(web::status::kOk).SendStream([reader](const web::Ctx::BodySink& sink) {
    while (true) {
      auto piece = reader->Read();
      if (piece.empty()) break;
      sink(piece);
    }
  });
}

void AnswerError(web::Ctx& ctx, int status, std::string_view msg) {
  ctx.Status(status).JSON(boost::json::object{{"error", true}, {"msg", msg}});
}

Found Remembered(const clients::MinioStorage& storage, std::string_view table, const std::string& name,
                 const std::function<Found()>& look) {
  // Taken before the lookup, so a slow lookup counts against the entry's two seconds.
  const auto now = std::chrono::steady_clock::now();
  // Entries are found by name alone, not by table, so the names of different viewers must differ.
  // The version is that of the table given now, compared with the one stored with the entry.
  if (auto kept = storage.KeptNameOf(name);
      kept && kept->version == db::WriteVersion(table) && now - kept->at < kNameLife)
    return {kept->object, kept->detail};
  // Read before the lookup: a change that commits while it runs moves it, so what the lookup saw
  // is not trusted afterwards.
  const auto version = db::WriteVersion(table);
  Found found = look();
  // If the version was 7 before the lookup and a commit made it 8 meanwhile, the entry is stored
  // with 7, fails the comparison next time and is looked up again.
  storage.KeepName(name, {found.object, found.detail, version, now});
  return found;
}

void ServeViewer(web::Ctx& ctx, const clients::MinioStorage& storage, std::string_view name, const Viewing& viewing) {
  std::string key;
  // Stays empty when the placeholder is asked for by its own name, which is how the log callback
  // below comes to receive null.
  std::optional<Found> found;
  if (viewing.placeholder && name == viewing.placeholder->first) {
    key = viewing.placeholder->second;
  } else {
    found = Remembered(storage, viewing.table, viewing.remembered_as, viewing.look);
    const bool named = found->object && !found->object->empty();
    if (!named && viewing.placeholder) {
      key = viewing.placeholder->second;
    } else if (found->object) {
      key = *found->object;
    } else if (viewing.empty_without_object) {
      // Returns before the log callback and the store, since there is no key for either.
      ctx.Status(web::status::kOk);
      return;
    } else {
      throw std::runtime_error("the file has no object in storage");
    }
  }
  // Logged before serving, so the line is written even when ServeObject throws.
  if (viewing.log) viewing.log(found ? &*found : nullptr, key);
  ServeObject(ctx, storage, key);
}

// The returned function holds the logger by reference, so the logger must outlive it. The lookup
// result is ignored, so null is fine.
std::function<void(const Found*, const std::string&)> KeyLog(const logger::Logger& log) {
  return [&log](const Found*, const std::string& key) {
    log.Info()
        .Str("timestamp", db::FormatTime(db::Now()))
        .Str("Service:Resource", "Article:Uploads")
        .Str("data", key)
        .Msg();
  };
}

// Only the name is encoded; domain and path are joined as given, so any slash between the parts
// must already be in them.
std::string ViewerUrl(std::string_view domain, std::string_view path, std::string_view name) {
  return std::string(domain) + std::string(path) + service::PercentEncode(name);
}

}  // namespace uploads
