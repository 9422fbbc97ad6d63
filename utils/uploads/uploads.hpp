#pragma once
// Uploads into object storage and the viewers that serve them back, for every module that keeps
// files (category and article thumbnails, article files, advertisements, magazines).
//
// Object keys are built here only: a fixed prefix per kind, the year and month when the kind
// keeps them, and a stored name made of random bits and the extension. Nothing of the client's
// file name reaches a key; the name is kept as data only, reduced to a safe base name. Viewers
// serve images, PDF and media inline and everything that could run script in a browser as a
// sandboxed attachment, always with nosniff.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

namespace web {
class Ctx;
struct UploadedFile;
}  // namespace web
namespace clients {
class MinioClient;
class MinioStorage;
}  // namespace clients
   // namespace clients
namespace logger {
class Logger;
}

namespace uploads {

// What an uploaded file's name may contribute.
struct ClientName {
  std::string base;       // the base name, safe to keep and show: no path, no control characters
  std::string stem;       // the base name without its extension
  std::string extension;  // lower-case ASCII letters and digits, never empty
};

// Reduces the name a client sent to its safe base name and extension. Throws response::Error 400
// when no usable extension remains (none, or one with other characters than letters and digits).
ClientName ReadClientName(std::string_view sent_name);

// Where a kind of upload keeps its objects: "<prefix><year>/<month>/<stored name>" when `dated`,
// "<prefix><stored name>" otherwise. The prefix ends with "/".
struct Kind {
  std::string prefix;
  bool dated = true;
  // The owner keeps one file (a banner's content, a magazine's thumbnail): an upload must carry
  // exactly one, so no object is stored that no row names.
  bool single_file = false;
};

// One checked file of an upload, ready to be stored.
struct PreparedFile {
  const web::UploadedFile* file = nullptr;
  ClientName name;
  std::string stored_name;  // unique and unguessable: 128 random bits in hex, ".", the extension
  std::string key;          // the object key
};

// Checks every file of the batch before anything is written (throws as ReadClientName; for a
// single-file kind, anything but one file throws response::Error 400), then
// gives each its stored name and key (year and month of the current UTC time).
std::vector<PreparedFile> Prepare(const std::vector<const web::UploadedFile*>& files, const Kind& kind);

// Stores each file of the batch in turn, logging it first ("Uploader:: loop1"), and once its object
// is in the store lets `named` write the row that names it; a refused put leaves the row as it was.
void PutEach(clients::MinioClient& client, logger::Logger& log, const std::vector<PreparedFile>& files,
             const std::function<void(const PreparedFile&)>& named);

// As PutEach, for kinds that take every field of the form: one log line per field listing its
// files ("Uploader:: top"), then each of its files ("Uploader:: loop"), fields in the order they
// first appear.
void PutByField(clients::MinioClient& client, logger::Logger& log, const std::vector<PreparedFile>& files,
                const std::function<void(const PreparedFile&)>& named);

// The form field an upload reads its files from. With `every_field`, every file of every field is
// taken, and `name` is the field a client is told to use (the API document's, the refusals').
struct FormField {
  std::string_view name = "files";
  bool every_field = false;
};

// The uploads of the form field, in form order. Refused with 400 before anything is stored: no
// file (the field missing, or its file sent under another name: NoFileMessage), a file without
// content (naming its field), more files than [limits] upload-files, a file name that is not text
// (web::RequireText).
std::vector<const web::UploadedFile*> FilesOf(web::Ctx& ctx, FormField field);
// The refusal of an upload that holds no file where `field` is read.
std::string NoFileMessage(std::string_view field);

// The multipart description of a file for the upload log: name, headers, size.
boost::json::object FileDescription(const web::UploadedFile& file);

// The media type for an object key's extension (looked up as written, then in lower case);
// "application/octet-stream" when unknown or when the key has none.
std::string ContentTypeOf(std::string_view key);

// Answers the object with its content type, the safe headers and its entity tag (ETag); a request
// whose If-None-Match names that tag is answered 304 without the bytes. An object the process
// keeps ([viewers]) is answered from memory, without a word to the store (so while the store is
// away too); any other is opened, and streamed into the answer (memory stays flat whatever its
// size) unless it is small enough to keep, when it is read whole and kept. The store's refusal
// (clients::MinioNoSuchObject for a missing object) or its absence throws before anything is set,
// and nothing is kept of it.
void ServeObject(web::Ctx& ctx, const clients::MinioStorage& storage, const std::string& key);

// What a viewer found for the name it was asked: the object to serve (none: the row names no
// file) and the row as the viewer's log line shows it (JSON text, or empty).
struct Found {
  std::optional<std::string> object;
  std::string detail;
};
// The viewer's lookup of `name` in `table`: `look` (which throws when no row answers), or what it
// gave for the same name a moment ago, kept per process ([viewers] names) until a statement of
// this process updates or deletes rows of `table`, and at most kNameLife (other processes' changes
// are seen after that). Failures are never kept.
Found Remembered(const clients::MinioStorage& storage, std::string_view table, const std::string& name,
                 const std::function<Found()>& look);

// How a public viewer finds the object for the name it was asked.
struct Viewing {
  std::string_view table;     // the table `look` reads
  std::string remembered_as;  // the name as Remembered keeps it (the viewer's folder and the name)
  std::function<Found()> look;
  // Served for its own name without a lookup, and for a row that names no object; without one,
  // such a row fails ("the file has no object in storage"), or answers an empty 200 when
  // `empty_without_object`.
  std::optional<std::pair<std::string_view, std::string_view>> placeholder;  // name, key
  bool empty_without_object = false;
  // The viewer's log lines, once the key is known: what the lookup found (null when the
  // placeholder's name needed none) and the key served.
  std::function<void(const Found* found, const std::string& key)> log;
};
// A public viewer's answer: the object `viewing` finds for `name` (through Remembered), served
// from the object store (ServeObject).
void ServeViewer(web::Ctx& ctx, const clients::MinioStorage& storage, std::string_view name, const Viewing& viewing);
// The log line of the viewers of uploaded files ("Article:Uploads"): the time and the key served.
std::function<void(const Found*, const std::string&)> KeyLog(const logger::Logger& log);

// The bare answer of an advertisement upload for a banner the tenant does not have: `status` and
// {"error": true, "msg": <msg>}. (The object store's faults are outages, answered 503 by the error
// handler.)
void AnswerError(web::Ctx& ctx, int status, std::string_view msg);

// `domain` + `path` + the name percent-encoded as one path segment.
std::string ViewerUrl(std::string_view domain, std::string_view path, std::string_view name);

}  // namespace uploads
