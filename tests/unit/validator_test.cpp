/*
 * Checks how described records are read from JSON and forms, validated, written back and tied to
 * database rows. Each sample struct carries a static `fields` record naming its members, their
 * keys and their rules, and that one description drives `DecodeJson`, `DecodeForm`, `Validate` and
 * `ToJson`. Decoding and rule checking are separate steps, so a decoded value may still break its
 * rules; `ParseAndValidate` joins them for a request and then hands the referenced ids to the
 * app's check. Failures of single fields come as `ValidationErrors` with a path and a message,
 * while unreadable text gives other errors. Most tests run tables of cases, with small helpers
 * turning exceptions into values to compare.
 */
#include "utils/validator/validator.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include "web/http_app.hpp"

namespace {

struct StepRequest {
  std::string step_name;
  int32_t step_order{};
  // Paths and messages show the key with its first letter raised, so `stepName` is reported as
  // `StepName`. `Form` gives a field a different key in form bodies: `stepOrder` in JSON is
  // `step_order` there.
  static inline const auto fields = validator::record<StepRequest>(
      "StepRequest", validator::field(&StepRequest::step_name, "stepName", "required"),
      validator::field(&StepRequest::step_order, "stepOrder", "required,min=1").Form("step_order"));
};

struct WorkflowCreateRequest {
  std::string name;
  std::optional<std::string> description;
  std::vector<StepRequest> steps;
  bool is_active{};
  // `required` on the list refuses an empty one. The rules inside each step come from
  // `StepRequest::fields`, not from this line.
  static inline const auto fields = validator::record<WorkflowCreateRequest>(
      "WorkflowCreateRequest", validator::field(&WorkflowCreateRequest::name, "name", "required"),
      validator::field(&WorkflowCreateRequest::description, "description"),
      validator::field(&WorkflowCreateRequest::steps, "steps", "required,min=1,dive"),
      validator::field(&WorkflowCreateRequest::is_active, "isActive"));
};

// One member per rule form; Valid() passes every rule, each case breaks one.
struct Sample {
  std::string title, email, status, code, initials;
  int32_t count{};
  uint32_t level{};
  double ratio{};
  std::vector<std::string> tags;
  // On an optional, `required` asks only for presence, so false passes. On the plain `agreed`
  // below it asks for a non-zero value, so false fails. `ids` follows the first rule: an empty
  // list that is present passes.
  std::optional<bool> active;
  bool agreed{};
  std::optional<std::vector<uint32_t>> ids;
  std::optional<std::string> nickname;
  boost::json::value extra;
  // Rules run from left to right, and those after `dive` apply to the elements:
  // `max=2,dive,required,max=3` allows two tags, each non-empty and at most three characters long.
  // `Name` replaces the name otherwise derived from the key, which is why failures say `EMail`.
  static inline const auto fields = validator::record<Sample>(
      "Sample", validator::field(&Sample::title, "title", "min=2,max=5"),
      validator::field(&Sample::email, "email", "omitempty,email").Name("EMail"),
      validator::field(&Sample::status, "status", "oneof=draft published"),
      validator::field(&Sample::code, "code", "lowercase"), validator::field(&Sample::initials, "initials", "max=1"),
      validator::field(&Sample::count, "count", "min=1,max=10"),
      validator::field(&Sample::level, "level", "oneof=1 2 3"), validator::field(&Sample::ratio, "ratio", "max=1.5"),
      validator::field(&Sample::tags, "tags", "max=2,dive,required,max=3"),
      validator::field(&Sample::active, "active", "required"), validator::field(&Sample::agreed, "agreed", "required"),
      validator::field(&Sample::ids, "ids", "required"),
      validator::field(&Sample::nickname, "nickname", "omitempty,min=3"), validator::field(&Sample::extra, "extra"));

  // Sets just the members whose default would break a rule. For example, `lowercase` refuses an
  // empty `code` and `min=1` refuses a zero `count`. The others pass as they are, so a new rule on
  // one of them may need a value here.
  static Sample Valid() {
    Sample s;
    s.title = "ok";
    s.status = "draft";
    s.code = "abc";
    s.count = 1;
    s.level = 2;
    s.active = true;
    s.agreed = true;
    s.ids.emplace();
    return s;
  }
};

struct Listed {
  std::vector<int64_t> ids;
  // Has `min=1` without `required`, so an empty list reaches the message of `min`, in its singular
  // form.
  static inline const auto fields = validator::record<Listed>("Listed", validator::field(&Listed::ids, "ids", "min=1"));
};

// Records inside records and lists are checked without any rule asking for it.
struct Holder {
  StepRequest main;
  std::optional<StepRequest> extra;
  std::vector<StepRequest> more;
  static inline const auto fields =
      validator::record<Holder>("Holder", validator::field(&Holder::main, "main"),
                                validator::field(&Holder::extra, "extra"), validator::field(&Holder::more, "more"));
};

// An empty result means that the record passed. Exceptions of other types are not caught here and
// fail the calling test.
std::vector<validator::FieldError> Failures(const auto& record) {
  try {
    validator::Validate(record);
  } catch (const validator::ValidationErrors& e) {
    return e.fields;
  }
  return {};
}

// Takes the target by value, so the decoded content is thrown away and only the error text
// remains. Catching `std::runtime_error` also covers the `web::HttpError` raised for text that is
// not JSON.
std::string DecodeError(std::string_view body, auto target) {
  try {
    validator::DecodeJson(body, target);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Bounds mean code points for text, the value for numbers and the item count for lists, and the
// wording of the message changes with them. `omitempty` ends the checks when the value is empty,
// even in an optional that is present.
TEST(Validate, EachRuleAndItsMessage) {
  struct Case {
    const char* label;
    std::function<void(Sample&)> change;
    std::string path, message;  // empty: passes
  };
  const Case cases[] = {
      {"valid", [](Sample&) {}, "", ""},
      {"text min", [](Sample& s) { s.title = "a"; }, "Sample.Title", "Title must be at least 2 characters in length"},
      {"text min counts code points", [](Sample& s) { s.title = "éé"; }, "", ""},
      {"text max", [](Sample& s) { s.title = "éééééé"; }, "Sample.Title",
       "Title must be a maximum of 5 characters in length"},
      {"singular character", [](Sample& s) { s.initials = "ab"; }, "Sample.Initials",
       "Initials must be a maximum of 1 character in length"},
      {"omitempty skips empty text", [](Sample& s) { s.email = ""; }, "", ""},
      {"email", [](Sample& s) { s.email = "x@y"; }, "Sample.EMail", "EMail must be a valid email address"},
      {"email valid", [](Sample& s) { s.email = "a.b@example.com"; }, "", ""},
      {"oneof text", [](Sample& s) { s.status = "archived"; }, "Sample.Status",
       "Status must be one of [draft published]"},
      {"oneof is case-sensitive", [](Sample& s) { s.status = "Draft"; }, "Sample.Status",
       "Status must be one of [draft published]"},
      {"lowercase", [](Sample& s) { s.code = "aBc"; }, "Sample.Code", "Code must be a lowercase string"},
      {"lowercase non-ASCII", [](Sample& s) { s.code = "straße-ä1"; }, "", ""},
      {"lowercase upper non-ASCII", [](Sample& s) { s.code = "abÄ"; }, "Sample.Code",
       "Code must be a lowercase string"},
      {"lowercase empty fails", [](Sample& s) { s.code = ""; }, "Sample.Code", "Code must be a lowercase string"},
      {"number min", [](Sample& s) { s.count = 0; }, "Sample.Count", "Count must be 1 or greater"},
      {"number max", [](Sample& s) { s.count = 11; }, "Sample.Count", "Count must be 10 or less"},
      {"oneof number", [](Sample& s) { s.level = 4; }, "Sample.Level", "Level must be one of [1 2 3]"},
      {"fraction bound", [](Sample& s) { s.ratio = 1.6; }, "Sample.Ratio", "Ratio must be 1.5 or less"},
      {"list max",
       [](Sample& s) {
         // `max=2` stands before `dive`, so it counts the items: three are too many, and the
         // failure names the list itself.
         s.tags = {"a", "b", "c"};
       },
       "Sample.Tags", "Tags must contain at maximum 2 items"},
      {"dive into text",
       [](Sample& s) {
         // Two tags satisfy the list's own bound. The second has four characters against the three
         // allowed, so the path ends in index 1, counted from zero.
         s.tags = {"a", "abcd"};
       },
       "Sample.Tags[1]", "Tags[1] must be a maximum of 3 characters in length"},
      {"dive required", [](Sample& s) { s.tags = {""}; }, "Sample.Tags[0]", "Tags[0] is a required field"},
      {"required optional absent", [](Sample& s) { s.active.reset(); }, "Sample.Active", "Active is a required field"},
      {"required optional present false", [](Sample& s) { s.active = false; }, "", ""},
      {"required plain bool false", [](Sample& s) { s.agreed = false; }, "Sample.Agreed", "Agreed is a required field"},
      {"required optional list absent", [](Sample& s) { s.ids.reset(); }, "Sample.Ids", "Ids is a required field"},
      {"required optional list empty passes", [](Sample& s) { s.ids = std::vector<uint32_t>{}; }, "", ""},
      {"optional absent skips rules", [](Sample& s) { s.nickname.reset(); }, "", ""},
      {"omitempty on present empty optional", [](Sample& s) { s.nickname = ""; }, "", ""},
      {"optional present checked", [](Sample& s) { s.nickname = "ab"; }, "Sample.Nickname",
       "Nickname must be at least 3 characters in length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh valid record for each case, so that changes do not add up.
    Sample s = Sample::Valid();
    c.change(s);
    auto errors = Failures(s);
    if (c.path.empty()) {
      // The streamed text is evaluated only when the check fails, so `front()` is never called on
      // an empty vector.
      EXPECT_TRUE(errors.empty()) << errors.front().path << ": " << errors.front().message;
    } else {
      // Exactly one failure, which also shows that the change did not disturb another field.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].path, c.path);
      EXPECT_EQ(errors[0].message, c.message);
    }
  }
}

TEST(Validate, CollectsEveryFieldWithFullPaths) {
  WorkflowCreateRequest w;
  // The first step is valid; the second breaks both of its fields. Together with the empty name
  // that makes three failures, reported in the order of the field declarations.
  w.steps = {{"first", 1}, {"", -1}};
  auto errors = Failures(w);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].path, "WorkflowCreateRequest.Name");
  EXPECT_EQ(errors[0].message, "Name is a required field");
  EXPECT_EQ(errors[1].path, "WorkflowCreateRequest.Steps[1].StepName");
  EXPECT_EQ(errors[1].message, "StepName is a required field");
  EXPECT_EQ(errors[2].path, "WorkflowCreateRequest.Steps[1].StepOrder");
  EXPECT_EQ(errors[2].message, "StepOrder must be 1 or greater");
}

TEST(Validate, PlainListRequiredAndSingularItem) {
  WorkflowCreateRequest w;
  w.name = "flow";
  // The empty list breaks both `required` and `min=1`, but only the first of the two is reported.
  auto errors = Failures(w);
  ASSERT_EQ(errors.size(), 1u);  // the first failing rule of a field is its only failure
  EXPECT_EQ(errors[0].message, "Steps is a required field");
  errors = Failures(Listed{});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Ids must contain at least 1 item");
}

TEST(Validate, NestedRecordsAreAlwaysChecked) {
  Holder h;
  h.main = {"", 1};
  // A plain number with `required` must not be zero, so the order 0 fails here, inside an optional
  // record.
  h.extra = StepRequest{"x", 0};
  h.more = {{"y", 1}, {"", 1}};
  auto errors = Failures(h);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].path, "Holder.Main.StepName");
  EXPECT_EQ(errors[1].path, "Holder.Extra.StepOrder");
  EXPECT_EQ(errors[2].path, "Holder.More[1].StepName");
}

// A wrong declaration must fail when the record is built and not be skipped at validation time: a
// misspelt `required` that went unnoticed would let empty values through. For records held in
// static members that means an exception during start-up, which ends the program.
TEST(Validate, BadDeclarationsThrowWhenBuilt) {
  struct Case {
    const char* label;
    std::function<void()> build;
  };
  const Case cases[] = {
      {"unknown rule", [] { validator::record<Sample>("S", validator::field(&Sample::title, "title", "requried")); }},
      {"empty rule", [] { validator::record<Sample>("S", validator::field(&Sample::title, "title", "required,")); }},
      {"min without bound", [] { validator::record<Sample>("S", validator::field(&Sample::title, "title", "min")); }},
      {"bound not a number",
       [] { validator::record<Sample>("S", validator::field(&Sample::count, "count", "min=x")); }},
      {"required with a value",
       [] { validator::record<Sample>("S", validator::field(&Sample::title, "title", "required=1")); }},
      {"email on a number", [] { validator::record<Sample>("S", validator::field(&Sample::count, "count", "email")); }},
      {"dive on text", [] { validator::record<Sample>("S", validator::field(&Sample::title, "title", "dive")); }},
      {"fractional text bound",
       [] { validator::record<Sample>("S", validator::field(&Sample::title, "title", "min=1.5")); }},
      {"oneof on a fraction",
       [] { validator::record<Sample>("S", validator::field(&Sample::ratio, "ratio", "oneof=1 2")); }},
      {"min on a boolean",
       [] { validator::record<Sample>("S", validator::field(&Sample::agreed, "agreed", "min=1")); }},
      {"element rule misfit",
       [] { validator::record<Sample>("S", validator::field(&Sample::tags, "tags", "dive,dive")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // `std::logic_error` marks a mistake in the program, as opposed to the runtime errors used for
    // bad input.
    EXPECT_THROW(c.build(), std::logic_error);
  }
}

TEST(Email, Addresses) {
  const std::pair<const char*, bool> cases[] = {
      {"user@example.com", true},
      {"first.last+tag@sub.example.co.uk", true},
      {"o'brien@example.org", true},
      {"\"quoted local\"@example.com", true},
      {"user@[192.168.0.1]", true},
      {"user@[IPv6:2001:db8::1]", true},
      {"üser@exämple.de", true},
      {"user@example.com.", true},
      {"", false},
      {"plain", false},
      {"@example.com", false},
      {"user@", false},
      {"user@localhost", false},
      {"user@example.123", false},
      {".user@example.com", false},
      {"user.@example.com", false},
      {"us..er@example.com", false},
      {"us er@example.com", false},
      {"user@-example.com", false},
      {"user@exa_mple.com", false},
      {"user@example..com", false},
      {"user@[300.1.1.1]", false},
  };
  for (const auto& [address, valid] : cases) {
    SCOPED_TRACE(address);
    Sample s = Sample::Valid();
    s.email = address;
    if (s.email.empty()) continue;  // omitempty: covered above
    // The rest of the sample is valid, so having no failures means that the address was accepted.
    EXPECT_EQ(Failures(s).empty(), valid);
  }
}

TEST(DecodeJson, KeysNullsAndRawValues) {
  WorkflowCreateRequest w;
  w.name = "kept";
  // Keys match without regard to case. A null leaves a plain member alone, so `name` stays `kept`,
  // while a null inside the list still yields an element, with default values. Unknown keys are
  // skipped together with their nested content.
  validator::DecodeJson(
      R"({"NAME":null,"Description":"d","unknown":[1,{}],"steps":[{"STEPNAME":"a","stepOrder":2},null],"isactive":true})",
      w);
  EXPECT_EQ(w.name, "kept");
  EXPECT_EQ(w.description, "d");
  ASSERT_EQ(w.steps.size(), 2u);
  EXPECT_EQ(w.steps[0].step_name, "a");
  EXPECT_EQ(w.steps[0].step_order, 2);
  EXPECT_EQ(w.steps[1].step_name, "");
  EXPECT_TRUE(w.is_active);

  // For an optional, null means absent and clears the value set before.
  validator::DecodeJson(R"({"description":null})", w);
  EXPECT_FALSE(w.description.has_value());

  Sample s;
  // Decoding does not apply the rules: level 7 is stored although `oneof=1 2 3` would refuse it
  // later. The whole number 2 is accepted for a fractional member.
  validator::DecodeJson(R"({"extra":{"a":[1,null]},"ids":[],"ratio":2,"level":7})", s);
  EXPECT_EQ(boost::json::serialize(s.extra), R"({"a":[1,null]})");
  ASSERT_TRUE(s.ids.has_value());
  // An empty list is a present value, which lets `required` tell it from a missing key.
  EXPECT_TRUE(s.ids->empty());
  EXPECT_EQ(s.ratio, 2.0);
  EXPECT_EQ(s.level, 7u);
}

TEST(DecodeJson, LaterKeyForTheSameFieldWins) {
  StepRequest step;
  // The exact spelling gets no preference: both keys name the same member, so the order in the
  // text decides.
  validator::DecodeJson(R"({"stepName":"exact","STEPNAME":"folded"})", step);
  EXPECT_EQ(step.step_name, "folded");
}

TEST(DecodeJson, ErrorTexts) {
  // A mismatch at the top names the record type; one inside names the JSON key and the kind of
  // value expected. An integer member refuses any number written with a fraction, even `1.0`. Text
  // that merely stops too early has its own message, separate from text that is wrong.
  const std::pair<const char*, const char*> step_cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"stepName":"a")", "unexpected end of JSON input"},
      {"[]", "json: cannot unmarshal array into value of type StepRequest"},
      {"\"x\"", "json: cannot unmarshal string into value of type StepRequest"},
      {R"({"stepOrder":"1"})", R"(json: cannot unmarshal string into field "stepOrder" of type integer)"},
      {R"({"stepOrder":1.5})", R"(json: cannot unmarshal number into field "stepOrder" of type integer)"},
      {R"({"stepOrder":1.0})", R"(json: cannot unmarshal number into field "stepOrder" of type integer)"},
      {R"({"stepOrder":[]})", R"(json: cannot unmarshal array into field "stepOrder" of type integer)"},
      {R"({"stepName":{}})", R"(json: cannot unmarshal object into field "stepName" of type string)"},
      {R"({"stepName":5})", R"(json: cannot unmarshal number into field "stepName" of type string)"},
  };
  for (const auto& [body, message] : step_cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(DecodeError(body, StepRequest{}), message);
  }
  // These paths are built from the JSON keys, as in `steps[1].stepOrder`, while validation
  // failures use the display names, as in `Steps[1].StepOrder`.
  EXPECT_EQ(DecodeError(R"({"steps":[{"stepOrder":1},{"stepOrder":true}]})", WorkflowCreateRequest{}),
            R"(json: cannot unmarshal bool into field "steps[1].stepOrder" of type integer)");
  EXPECT_EQ(DecodeError(R"({"steps":{}})", WorkflowCreateRequest{}),
            R"(json: cannot unmarshal object into field "steps" of type array)");
  EXPECT_EQ(DecodeError(R"({"tags":["a",1]})", Sample{}),
            R"(json: cannot unmarshal number into field "tags[1]" of type string)");

  // Four faults in turn: text after the value, a byte that is not UTF-8, a key without quotes and
  // a trailing comma.
  for (const char* body : {R"({"stepName":"a"} x)", "{\"stepName\":\"\xff\"}", "{stepName:1}", "{\"a\":1,}"}) {
    SCOPED_TRACE(body);
    // `rfind` with start position 0 can match only at the beginning, so this tests a prefix. The
    // offset itself is left open.
    EXPECT_EQ(DecodeError(body, StepRequest{}).rfind("invalid JSON at offset ", 0), 0u);
  }
  // Text that is not JSON is the client's mistake (400), not a failure of the service; the answer
  // does not quote it.
  for (const char* body : {"", "{", "{\"a\":1,}", "\xEF\xBB\xBF{}", "/* c */{}", "password=hunter2"}) {
    SCOPED_TRACE(body);
    StepRequest step;
    try {
      validator::DecodeJson(body, step);
      ADD_FAILURE() << "decoded";
    } catch (const web::HttpError& e) {
      // 400 stands for text that cannot be parsed. A byte order mark and comments count as such
      // too.
      EXPECT_EQ(e.status, 400);
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
    }
  }
}

// Every list of a body has the same bound, nested lists too, in JSON and in forms; an id list
// keeps each id once, in the order first given.
TEST(DecodeJson, ListsAreBoundedAndIdsDeduplicated) {
  // Runs one decoding call and returns the text of the error it raises, after checking that the
  // status is 400. The fixed text at the end makes a call that was accepted show up as a plain
  // mismatch.
  auto refused = [](auto decode) -> std::string {
    try {
      decode();
    } catch (const web::HttpError& e) {
      EXPECT_EQ(e.status, 400);
      return e.what();
    }
    return "(no error)";
  };
  Sample sample;
  // The last argument is the bound for one list: four ids against three allowed.
  EXPECT_EQ(refused([&] { validator::DecodeJson(R"({"ids":[1,2,3,4]})", sample, 3); }),
            R"(Too many entries in "ids": one list takes at most 3)");
  WorkflowCreateRequest workflow;
  EXPECT_EQ(refused([&] { validator::DecodeJson(R"({"steps":[{},{},{},{}]})", workflow, 3); }),
            R"(Too many entries in "steps": one list takes at most 3)");
  // In a form a list comes from repeating its key, so three `tags` pairs are a list of three, over
  // the bound of 2.
  EXPECT_EQ(refused([&] {
              validator::DecodeForm({{"tags", "a"}, {"tags", "b"}, {"tags", "c"}}, sample, 2);
            }),
            R"(Too many entries in "tags": one list takes at most 2)");

  // Six ids just meet the bound of 6. Folding keeps the first sighting of each, so 7, 3, 7, 7, 3,
  // 1 becomes 7, 3, 1.
  validator::DecodeJson(R"({"ids":[7,3,7,7,3,1],"tags":["a","a"]})", sample, 6);
  EXPECT_EQ(sample.ids, (std::vector<uint32_t>{7, 3, 1}));
  EXPECT_EQ(sample.tags, (std::vector<std::string>{"a", "a"}));  // only id lists fold
  // The form's list replaces the ids left by the call above and does not extend them; the repeated
  // 5 is folded to one.
  validator::DecodeForm({{"ids", "5"}, {"ids", "5"}}, sample, 3);
  EXPECT_EQ(sample.ids, (std::vector<uint32_t>{5}));
}

// A number that the member's column cannot hold is a field error (422), never a wrapped value.
TEST(DecodeJson, NumbersOutsideTheColumnAreFieldErrors) {
  // `level` and `ids` are unsigned, yet their upper limit is 2147483647, the largest signed 32-bit
  // value. So 4294967295, which would fit the member, is refused. The check comes before any
  // conversion, so even `1e30` gets the same message.
  struct Case {
    const char* body;
    const char* field;
    const char* message;
  } cases[] = {
      {R"({"stepOrder":2147483648})", "StepRequest.StepOrder", "StepOrder must be 2147483647 or less"},
      {R"({"stepOrder":-2147483649})", "StepRequest.StepOrder", "StepOrder must be -2147483648 or greater"},
      {R"({"level":4294967295})", "Sample.Level", "Level must be 2147483647 or less"},
      {R"({"level":2147483648})", "Sample.Level", "Level must be 2147483647 or less"},
      {R"({"level":18446744073709551615})", "Sample.Level", "Level must be 2147483647 or less"},
      {R"({"level":1e30})", "Sample.Level", "Level must be 2147483647 or less"},
      {R"({"level":-1})", "Sample.Level", "Level must be 0 or greater"},
      {R"({"ids":[1,4294967295]})", "Sample.Ids[1]", "Ids[1] must be 2147483647 or less"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      // The expected path begins with the record's name, so it also tells which record to decode
      // into.
      if (std::string_view(c.field).starts_with("Step")) {
        StepRequest step;
        validator::DecodeJson(c.body, step);
      } else {
        Sample sample;
        validator::DecodeJson(c.body, sample);
      }
      ADD_FAILURE() << "accepted";
    } catch (const validator::ValidationErrors& e) {
      ASSERT_EQ(e.fields.size(), 1u);
      EXPECT_EQ(e.fields[0].path, c.field);
      EXPECT_EQ(e.fields[0].message, c.message);
    }
  }
  Sample edge;
  // Both ends of the range are accepted. The count is far below its `min=1`, which does not matter
  // because only decoding runs here.
  validator::DecodeJson(R"({"level":2147483647,"count":-2147483648})", edge);
  EXPECT_EQ(edge.level, 2147483647u);
  EXPECT_EQ(edge.count, -2147483648);
}

// Text holding NUL would be cut by PostgreSQL and the identity server: refused wherever it sits.
TEST(DecodeJson, TextWithNulIsAFieldError) {
  struct Case {
    std::string body;
    const char* field;
  } cases[] = {
      {R"({"title":"ab\u0000c"})", "Sample.Title"},      {R"({"tags":["ok","x\u0000"]})", "Sample.Tags[1]"},
      {R"({"nickname":"\u0000"})", "Sample.Nickname"},   {R"({"extra":{"k\u0000":1}})", "Sample.Extra"},
      {R"({"extra":[{"a":"\u0000"}]})", "Sample.Extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Sample sample;
    try {
      validator::DecodeJson(c.body, sample);
      ADD_FAILURE() << "accepted";
    } catch (const validator::ValidationErrors& e) {
      ASSERT_EQ(e.fields.size(), 1u);
      EXPECT_EQ(e.fields[0].path, c.field);
      EXPECT_NE(e.fields[0].message.find(" must not contain NUL characters"), std::string::npos);
    }
  }
}

TEST(DecodeForm, NulAndNumbersOutsideTheColumnAreFieldErrors) {
  // The lengths are given explicitly because a string built from a bare literal would end at its
  // first NUL. The `1\0` row shows that NUL is looked for before the number is read. For
  // 99999999999 the message gives the limit of the column, not the rule's `max=10`, since rules
  // have not run yet.
  const std::pair<std::pair<const char*, std::string>, const char*> cases[] = {
      {{"title", std::string("a\0b", 3)}, "Title must not contain NUL characters"},
      {{"count", std::string("1\0", 2)}, "Count must not contain NUL characters"},
      {{"level", "2147483648"}, "Level must be 2147483647 or less"},
      {{"count", "99999999999"}, "Count must be 2147483647 or less"},
      {{"level", "-1"}, "Level must be 0 or greater"},
  };
  for (const auto& [pair, message] : cases) {
    SCOPED_TRACE(pair.first);
    Sample sample;
    try {
      validator::DecodeForm({{pair.first, pair.second}}, sample);
      ADD_FAILURE() << "accepted";
    } catch (const validator::ValidationErrors& e) {
      ASSERT_EQ(e.fields.size(), 1u);
      EXPECT_EQ(e.fields[0].message, message);
    }
  }
}

TEST(ToJson, EncodesByTheDescription) {
  WorkflowCreateRequest w{"flow", std::nullopt, {{"s", 1}}, true};
  // Keys appear in the order of the field declarations, and an absent optional is written as null
  // instead of being left out.
  EXPECT_EQ(boost::json::serialize(validator::ToJson(w)),
            R"({"name":"flow","description":null,"steps":[{"stepName":"s","stepOrder":1}],"isActive":true})");
  WorkflowCreateRequest back;
  // Reading the output back must restore the record, so encoder and decoder have to agree on keys
  // and types.
  validator::FromJsonValue(validator::ToJson(w), back);
  EXPECT_EQ(back.steps[0].step_name, "s");
  EXPECT_TRUE(back.is_active);
}

TEST(DecodeForm, TextIntoMembers) {
  Sample s;
  // For a single value the last pair wins, while list members collect their pairs in order. A
  // leading plus is accepted, `on` is read as true and `0` as false. Unlike JSON keys, form keys
  // respect case, so `Email` does not reach `email`.
  validator::DecodeForm({{"title", "first"},
                         {"title", "last"},
                         {"count", "+7"},
                         {"level", "3"},
                         {"ratio", "0.25"},
                         {"agreed", "on"},
                         {"active", "0"},
                         {"tags", "a"},
                         {"tags", "b"},
                         {"ids", "4"},
                         {"Email", "ignored: form names match exactly"}},
                        s);
  EXPECT_EQ(s.title, "last");
  EXPECT_EQ(s.count, 7);
  EXPECT_EQ(s.level, 3u);
  EXPECT_EQ(s.ratio, 0.25);
  EXPECT_TRUE(s.agreed);
  EXPECT_EQ(s.active, false);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.ids, (std::vector<uint32_t>{4}));
  EXPECT_EQ(s.email, "");

  // Starts at 9 so that a skipped field would show. The JSON key `stepOrder` is not known to
  // forms, and the empty `step_order` then sets the number to 0.
  StepRequest step{"", 9};
  validator::DecodeForm({{"stepOrder", "1"}, {"step_order", ""}}, step);  // by form name; empty is zero
  EXPECT_EQ(step.step_order, 0);
}

TEST(DecodeForm, BadTextThrows) {
  const std::pair<const char*, const char*> cases[] = {
      {"count", "abc"}, {"count", "1.5"}, {"count", "99999999999"}, {"level", "-1"}, {"ratio", "x"}, {"agreed", "yes"},
  };
  for (const auto& [key, text] : cases) {
    SCOPED_TRACE(std::string(key) + "=" + text);
    Sample s;
    // Text of the wrong kind and numbers out of range raise different types, but both are runtime
    // errors, so one check covers them.
    EXPECT_THROW(validator::DecodeForm({{key, text}}, s), std::runtime_error);
  }
  Sample s;
  // The loop above has already shown that this input throws, so only the wording is compared here.
  try {
    validator::DecodeForm({{"count", "abc"}}, s);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), R"(form: the value of field "count" is not a valid integer)");
  }
}

class ParseAndValidateTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a reference check installed in one test does
  // not reach the next.
  web::App app{web::Settings{}};

  web::Ctx Request(std::string content_type, std::string body) {
    web::Ctx::Init init;
    init.method = "POST";
    init.raw_url = init.path = "/";
    init.body = std::move(body);
    // An empty type leaves the header out altogether, which is a case of its own in the tests.
    if (!content_type.empty()) init.headers.Add("Content-Type", std::move(content_type));
    return web::Ctx(app, std::move(init));
  }
};

TEST_F(ParseAndValidateTest, ChoosesTheParserByContentType) {
  // The media type is compared without regard to case or parameters, and a `+json` suffix counts
  // as JSON. The form bodies use `step_order`, the field's form key, and the multipart one is
  // split at the boundary given in its header.
  const std::pair<const char*, const char*> cases[] = {
      {"application/json", R"({"stepName":"a","stepOrder":3})"},
      {"Application/JSON; charset=utf-8", R"({"stepName":"a","stepOrder":3})"},
      {"application/vnd.api+json", R"({"stepName":"a","stepOrder":3})"},
      {"application/x-www-form-urlencoded", "stepName=a&step_order=3"},
      {"multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"stepName\"\r\n\r\na\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"step_order\"\r\n\r\n3\r\n--XyZ--\r\n"},
  };
  for (const auto& [type, body] : cases) {
    SCOPED_TRACE(type);
    auto ctx = Request(type, body);
    StepRequest step;
    validator::ParseAndValidate(ctx, step);
    EXPECT_EQ(step.step_name, "a");
    EXPECT_EQ(step.step_order, 3);
  }
}

TEST_F(ParseAndValidateTest, RefusesOtherBodiesAndInvalidRecords) {
  for (const char* type : {"text/plain", "", "application/xml", "multipart/mixed; boundary=x"}) {
    SCOPED_TRACE(type);
    // The body is valid JSON for each type, so the refusal comes from the declared type alone; the
    // content is not used to guess.
    auto ctx = Request(type, R"({"stepName":"a","stepOrder":3})");
    StepRequest step;
    try {
      validator::ParseAndValidate(ctx, step);
      ADD_FAILURE() << "accepted";
    } catch (const web::HttpError& e) {
      EXPECT_EQ(e.status, 422);
      EXPECT_STREQ(e.what(), "Unprocessable Entity");
    }
  }
  // Readable JSON without `stepName` gets past the parser and fails the `required` rule, hence the
  // other exception type.
  auto ctx = Request("application/json", R"({"stepOrder":3})");
  StepRequest step;
  EXPECT_THROW(validator::ParseAndValidate(ctx, step), validator::ValidationErrors);
  auto broken = Request("application/json", "{");
  EXPECT_THROW(validator::ParseAndValidate(broken, step), std::runtime_error);
}

// Records whose fields name rows: the check sees each table once, its ids folded, zeros left out,
// references in nested records included, and only after the rules pass.
struct ReferringStep {
  std::optional<uint32_t> level_id;
  static const validator::Record<ReferringStep> fields;
};
// `Refers` ties the field to a table; the ids found in such fields are gathered for the app's
// reference check. This definition stands before the one for `ReferringRequest`, so the nested
// description is built first.
const validator::Record<ReferringStep> ReferringStep::fields = validator::record<ReferringStep>(
    "ReferringStep", validator::field(&ReferringStep::level_id, "levelId").Refers("user_levels"));

struct ReferringRequest {
  // Two fields name `users`, and two more, one of them inside the nested steps, name
  // `user_levels`. That makes it possible to see ids from different places merged by table.
  uint32_t user_id{};
  std::optional<int32_t> approver_id;
  std::vector<uint32_t> level_ids;
  std::vector<ReferringStep> steps;
  std::string name;
  static const validator::Record<ReferringRequest> fields;
};
const validator::Record<ReferringRequest> ReferringRequest::fields = validator::record<ReferringRequest>(
    "ReferringRequest", validator::field(&ReferringRequest::user_id, "userId").Refers("users"),
    validator::field(&ReferringRequest::approver_id, "approverId").Refers("users"),
    validator::field(&ReferringRequest::level_ids, "levelIds").Refers("user_levels"),
    validator::field(&ReferringRequest::steps, "steps"), validator::field(&ReferringRequest::name, "name", "required"));

TEST_F(ParseAndValidateTest, ChecksEachReferencedTableOnceWithItsIdsFolded) {
  std::vector<std::pair<std::string, std::vector<int64_t>>> checked;
  // The check is called once per table with all of its ids. It records what it was given and
  // accepts everything.
  app.SetReferenceCheck(
      [&](const std::optional<std::string>& tenant, const std::string& table, const std::vector<int64_t>& ids) {
        EXPECT_FALSE(tenant);  // no tenant key check ran
        checked.emplace_back(table, ids);
      });
  // In the first row 7 appears twice for `users` and is passed once. For `user_levels` the list 3,
  // 1, 3 and the nested 2 become 1, 2, 3, while the nested 0 and the missing value drop out. Ids
  // come in ascending order, and `user_levels` before `users`. A request naming no row causes no
  // call, but a negative id such as -4 does go to the check: zero alone stands for none.
  const struct {
    const char* body;
    std::vector<std::pair<std::string, std::vector<int64_t>>> want;
  } cases[] = {
      {R"({"name":"a","userId":7,"approverId":7,"levelIds":[3,1,3],"steps":[{"levelId":2},{"levelId":0},{}]})",
       {{"user_levels", {1, 2, 3}}, {"users", {7}}}},
      {R"({"name":"a","userId":0,"approverId":null,"levelIds":[]})", {}},
      {R"({"name":"a","approverId":-4})", {{"users", {-4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    checked.clear();
    auto ctx = Request("application/json", c.body);
    ReferringRequest req;
    validator::ParseAndValidate(ctx, req);
    EXPECT_EQ(checked, c.want);
  }
  // A record that breaks its rules is refused before any row is looked up.
  checked.clear();
  // The required `name` is missing while `userId` names a row, so a lookup made too early would be
  // recorded.
  auto invalid = Request("application/json", R"({"userId":7})");
  ReferringRequest req;
  EXPECT_THROW(validator::ParseAndValidate(invalid, req), validator::ValidationErrors);
  EXPECT_TRUE(checked.empty());
}

TEST_F(ParseAndValidateTest, AMissingRowStopsTheRequestAndNoCheckMeansNoReferences) {
  app.SetReferenceCheck([](const std::optional<std::string>&, const std::string& table, const std::vector<int64_t>&) {
    // The check reports a missing row by throwing, and that exception ends `ParseAndValidate`.
    if (table == "users") throw std::runtime_error("record not found");
  });
  auto ctx = Request("application/json", R"({"name":"a","userId":7})");
  ReferringRequest req;
  EXPECT_THROW(validator::ParseAndValidate(ctx, req), std::runtime_error);
  // Without a check installed, a named row cannot be vouched for: refused, never taken unchecked.
  app.SetReferenceCheck({});
  auto unchecked = Request("application/json", R"({"name":"a","userId":7})");
  // A logic error, because the missing check is a fault in how the program was set up and not in
  // the request.
  EXPECT_THROW(validator::ParseAndValidate(unchecked, req), std::logic_error);
  auto none = Request("application/json", R"({"name":"a"})");
  // `user_id` stays 0 and the other references are absent, so there is nothing to look up and the
  // missing check does not matter.
  ReferringRequest plain;
  EXPECT_NO_THROW(validator::ParseAndValidate(none, plain));
}

// A record that extends another takes over its fields (rules, references, names) at the place it
// names them, alone or picked by key in the order given, and its failures carry its own name.
struct BaseRequest {
  std::string title;
  std::optional<uint32_t> owner_id;
  std::optional<std::string> slug;
  static const validator::Record<BaseRequest> fields;
};
const validator::Record<BaseRequest> BaseRequest::fields = validator::record<BaseRequest>(
    "BaseRequest", validator::field(&BaseRequest::title, "title", "required"),
    validator::field(&BaseRequest::owner_id, "ownerId").Refers("users"), validator::field(&BaseRequest::slug, "slug"));
struct WholeExtension : BaseRequest {
  uint32_t id{};
  bool flag{};
  static const validator::Record<WholeExtension> fields;
};
// The place of `Extends` decides the order: the base fields come between `id` and `flag`, as the
// JSON expected in the test below shows.
const validator::Record<WholeExtension> WholeExtension::fields = validator::record<WholeExtension>(
    "WholeExtension", validator::field<WholeExtension>(&WholeExtension::id, "id", "required"),
    validator::Extends<BaseRequest>(), validator::field<WholeExtension>(&WholeExtension::flag, "flag"));
struct PickedExtension : BaseRequest {
  static const validator::Record<PickedExtension> fields;
};
// Takes two of the three fields, `slug` before `title`, contrary to their order in the base.
// `owner_id` is still a member by inheritance, but the description does not know it.
const validator::Record<PickedExtension> PickedExtension::fields =
    validator::record<PickedExtension>("PickedExtension", validator::Extends<BaseRequest>({"slug", "title"}));

TEST_F(ParseAndValidateTest, AnExtendingRecordTakesOverTheBaseFields) {
  std::vector<std::string> tables;
  app.SetReferenceCheck([&](const std::optional<std::string>&, const std::string& table, const std::vector<int64_t>&) {
    tables.push_back(table);
  });
  auto ctx = Request("application/json", R"({"ID":3,"title":"t","ownerId":4,"slug":"s","flag":true})");
  WholeExtension whole;
  validator::ParseAndValidate(ctx, whole);
  EXPECT_EQ(boost::json::serialize(validator::ToJson(whole)),
            R"({"id":3,"title":"t","ownerId":4,"slug":"s","flag":true})");
  // The reference declared on the base field still works in the extending record: `ownerId` 4
  // leads to one lookup in `users`.
  EXPECT_EQ(tables, std::vector<std::string>{"users"});

  PickedExtension picked;
  // `ownerId` is treated like any unknown key here: it is skipped without an error.
  validator::DecodeJson(R"({"title":"t","ownerId":4,"slug":"s"})", picked);
  EXPECT_EQ(boost::json::serialize(validator::ToJson(picked)), R"({"slug":"s","title":"t"})");
  EXPECT_FALSE(picked.owner_id);  // not a field of the picked record
  // The schema follows the picked order too. `slug` is optional in the struct and has no
  // `required` rule, so only `title` is listed as required.
  EXPECT_EQ(
      boost::json::serialize(PickedExtension::fields.Schema()),
      R"({"type":"object","properties":{"slug":{"type":"string"},"title":{"type":"string"}},"required":["title"]})");

  // Failures name the extending record, from JSON and from forms alike.
  for (const auto& decode : std::vector<std::function<void(WholeExtension&)>>{
           [](WholeExtension& r) { validator::DecodeJson(R"({"id":1})", r), validator::Validate(r); },
           [](WholeExtension& r) {
             // The two callbacks fail at different stages: the JSON one leaves `title` out and
             // breaks `required` in `Validate`, while this one holds a NUL and fails during
             // decoding. Both must give the path `WholeExtension.Title`, not one starting with
             // `BaseRequest`.
             validator::DecodeForm({{"id", "1"}, {"title", std::string("a\0", 2)}}, r);
           }}) {
    WholeExtension r;
    try {
      decode(r);
      ADD_FAILURE() << "accepted";
    } catch (const validator::ValidationErrors& e) {
      ASSERT_EQ(e.fields.size(), 1u);
      EXPECT_EQ(e.fields[0].path, "WholeExtension.Title");
    }
  }
  struct Other : BaseRequest {};
  // Picking a key that the base does not describe is refused when the record is built, like any
  // other wrong declaration.
  EXPECT_THROW(validator::record<Other>("Other", validator::Extends<BaseRequest>({"nope"})), std::logic_error);
}

// The reference check receives its ids as 64-bit integers, so a text member cannot supply one, and
// declaring it as a reference fails at once.
TEST(Record, RefersOnlyFromIntegers) {
  struct Text {
    std::string name;
  };
  EXPECT_THROW(validator::record<Text>("Text", validator::field(&Text::name, "name").Refers("users")),
               std::logic_error);
}

}  // namespace
