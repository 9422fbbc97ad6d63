/*
 * Serves the bookmarks a signed-in user keeps on articles: listing, showing, creating, deleting,
 * toggling and a summary. A handler takes the tenant and path values from the request, the service
 * resolves the acting user and checks ids and articles, and the repository runs the SQL and
 * attaches the articles. Reads and removals are limited to the tenant and the acting user. The
 * unique index on user and article is what keeps concurrent requests from storing a pair twice.
 * Failures travel upward as exceptions, logged on the way, while malformed input is answered by
 * the handlers themselves.
 */
#include "app/module/bookmarks/module.hpp"

#include <limits>

#include <boost/json.hpp>

#include "app/acting/acting_user.hpp"
#include "app/database/database.hpp"
#include "app/database/entity/bookmarks.hpp"
#include "app/database/relations.hpp"
#include "app/module/articles/repository.hpp"
#include "app/module/kit/kit.hpp"
#include "config/logger.hpp"
#include "utils/response/response.hpp"
#include "utils/validator/errors.hpp"
#include "web/http_app.hpp"
#include "web/status.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// The two unique(...) marks share one index name, with 0 and 1 giving the column order, so
// together they form one index over the pair: user 7 can hold article 42 once. Create's ON
// CONFLICT clause depends on it; without the index a repeated insert would simply add a second
// row. The id columns are int4, which is why wider ids are checked with FitsColumn before they are
// narrowed.
const Table<Bookmarks> bookmarks_table{
    "bookmarks",
    col(&Bookmarks::id, "id", "serial", primary_key),
    col(&Bookmarks::user_id, "user_id", "int4", nullable, unique("idx_bookmarks_user_article", 0)),
    col(&Bookmarks::article_id, "article_id", "int4", nullable, fk(articles_table, &Articles::id),
        unique("idx_bookmarks_user_article", 1)),
    col(&Bookmarks::client_id, "client_id", "uuid"),
    col(&Bookmarks::is_active, "is_active", "boolean", default_sql("true")),
    col(&Bookmarks::created_at, "created_at", "timestamptz", nullable, default_sql("now()")),
    col(&Bookmarks::updated_at, "updated_at", "timestamptz", nullable, default_sql("now()"))};

}  // namespace db

namespace bookmarks {
namespace {

using db::Articles;
using db::Bookmarks;
using Tenant = std::optional<std::string>;

struct BookmarksCreateRequest {
  uint32_t article_id{};
  static const validator::Record<BookmarksCreateRequest> fields;

  // The clock is read once so that created_at and updated_at are equal on a new row. The tenant is
  // not set here; the repository's Create fills client_id.
  Bookmarks ToEntity(int32_t user_id) const {
    const auto now = db::Now();
    return {
        .user_id = user_id, .article_id = int32_t(article_id), .is_active = true, .created_at = now, .updated_at = now};
  }
};
const validator::Record<BookmarksCreateRequest> BookmarksCreateRequest::fields =
    validator::record<BookmarksCreateRequest>(
        "BookmarksCreateRequest", validator::field(&BookmarksCreateRequest::article_id, "articleId", "required"));

// The bookmarked article as the answers carry it.
const response::Mapper<Articles> article_details{
    response::key("id", &Articles::id),
    response::key("title", &Articles::title),
    response::key("slug", &Articles::slug),
    response::key("description", &Articles::description),
    response::key("htmlDescription", &Articles::html_description),
    response::key("categoryId", &Articles::category_id),
    response::key("typeId", &Articles::type_id),
    response::key("tags", &Articles::tags),
    response::key<Articles>(
        "thumbnailUrl", [](const Articles& a) { return boost::json::value(a.thumbnail_path.value_or("")); },
        boost::json::object{{"type", "string"}}),
    response::key("pageUrl", &Articles::page_url),
    response::key("createdById", &Articles::created_by_id),
    response::key("shareCount", &Articles::share_count),
    response::key("viewCount", &Articles::view_count),
    response::key("commentCount", &Articles::comment_count),
    response::key("statusId", &Articles::status_id),
    response::key("isBanner", &Articles::is_banner),
    response::key("isPublish", &Articles::is_publish),
    response::key("publishedAt", &Articles::published_at),
    response::key("isActive", &Articles::is_active),
    response::key("createdAt", &Articles::created_at),
    response::key("updatedAt", &Articles::updated_at)};

// The answer record of a bookmark.
const response::Mapper<Bookmarks> answer{
    response::key("id", &Bookmarks::id),
    response::key("userId", &Bookmarks::user_id),
    response::key("articleId", &Bookmarks::article_id),
    response::key("isActive", &Bookmarks::is_active),
    response::key("createdAt", &Bookmarks::created_at),
    response::key("updatedAt", &Bookmarks::updated_at),
    response::key<Bookmarks>(
        "article", [](const Bookmarks& b) { return boost::json::value(article_details.ToJson(b.article)); },
        article_details.Schema())};

// The ids a path may carry: a decimal number, else nullopt (the handlers' own 200 answer).
std::optional<int64_t> PathNumber(const web::Ctx& ctx, const std::string& name) {
  const auto text = ctx.Params(name);
  // Eighteen digits stay below the int64 limit, which has nineteen, so stoll cannot overflow.
  // Signs, blanks and an empty value are refused, so "-5" gives nullopt while "007" gives 7. The
  // result is never negative, and FitsColumn relies on that.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}
// Checks the upper bound only: 2147483647 fits and 2147483648 does not. A caller whose id may be
// negative has to test that itself, as GetByUserId in the repository does.
bool FitsColumn(int64_t id) { return id <= std::numeric_limits<int32_t>::max(); }

// The handlers' own answer to an input error: status 200, success false.
void Refuse(web::Ctx& ctx, std::string message, std::optional<boost::json::value> data = std::nullopt) {
  // Returns nothing, so a handler can leave with "return Refuse(...)" in one statement.
  response::Resp(
      ctx,
      {.success = false, .code = web::status::kOk, .messages = {boost::json::value(message)}, .data = std::move(data)});
}

// Runs `body`; a failure (other than a missing row) is logged with `message` and passed on.
template <class F>
auto Logged(logger::Logger& log, const char* message, F&& body) {
  try {
    return body();
  } catch (const db::NotFound&) {
    // This clause has to come before the general one, because clauses are tried in order and a
    // missing row would otherwise be logged as an error.
    throw;
  } catch (const std::exception& e) {
    log.Error().Err(e).Msg(message);
    // A bare throw keeps the original exception type for the callers above. Service methods wrap
    // repository calls that are wrapped as well, so one database failure can leave a log line from
    // each layer.
    throw;
  }
}

// Holds the SQL side of the bookmarks. It keeps only references, so the database and the logger
// must outlive it.
class BookmarksRepository {
 public:
  BookmarksRepository(db::Database& database, logger::Logger& log) : db_(database), log_(log) {}

  int64_t CountByUserId(const Tenant& tenant, int32_t user_id) {
    return Logged(log_, "Failed to count user bookmarks",
                  [&] { return db::Count(db_, table(), Mine(tenant, user_id)); });
  }

  // Inserts the row unless the user already marked the article; nullopt then.
  std::optional<Bookmarks> Create(const Tenant& tenant, Bookmarks row) {
    return Logged(log_, "Failed to create bookmark", [&]() -> std::optional<Bookmarks> {
      // The tenant passed in replaces whatever the row carried, so a caller cannot store a
      // bookmark under a different tenant by way of the row.
      row.client_id = tenant;
      db::Params params;
      // A successful insert returns the stored row, including values the database filled in. On a
      // conflict PostgreSQL inserts nothing and returns no row, and that empty result is how the
      // caller learns of the duplicate without an exception. InsertSql fills params, so it must
      // run before Exec.
      const auto sql = db::InsertSql(table(), {table().Cells(row)}, params, false) +
                       " ON CONFLICT DO NOTHING RETURNING " + table().select_list();
      const auto result = db_.Exec(sql, params);
      if (result.empty()) return std::nullopt;
      return table().Decode(result[0]);
    });
  }

  // Removes the user's bookmark with that id; how many rows went (0 or 1).
  int64_t Delete(const Tenant& tenant, int32_t user_id, int64_t id) {
    // The user is part of the condition, so another user's bookmark gives 0 just as an unknown id
    // does. The service tells the two apart with Exists.
    return Logged(log_, "Failed to delete bookmark",
                  [&] { return db::Delete(db_, table(), Mine(tenant, user_id).Id(id)); });
  }
  // Whether the tenant has a bookmark with that id, whoever made it.
  bool Exists(const Tenant& tenant, int64_t id) {
    return Logged(log_, "Failed to find bookmark",
                  [&] { return db::Exists(db_, table(), db::Where<Bookmarks>{}.Tenant(tenant).Id(id)); });
  }
  // Removes the user's bookmark of the article; how many rows went (0 or 1).
  int64_t DeletePair(const Tenant& tenant, int32_t user_id, int32_t article_id) {
    return Logged(log_, "Failed to delete bookmark", [&] {
      // The unique index allows one row per user and article, so the count is at most 1, and
      // ToggleBookmark reads it as "was marked".
      return db::Delete(db_, table(), Mine(tenant, user_id).Eq(&Bookmarks::article_id, article_id));
    });
  }

  std::optional<Bookmarks> FindByUserAndArticle(const Tenant& tenant, int32_t user_id, int32_t article_id) {
    return Logged(log_, "Failed to find bookmark by user and article", [&] {
      return db::FindOne(db_, table(), Mine(tenant, user_id).Eq(&Bookmarks::article_id, article_id),
                         {db::Asc(&Bookmarks::id)});
    });
  }

  // The user's bookmark with that id, with its article; none throws db::NotFound.
  Bookmarks FindOne(const Tenant& tenant, int32_t user_id, int64_t id) {
    auto row = Logged(log_, "Failed to find bookmark",
                      [&] { return db::FindOne(db_, table(), Mine(tenant, user_id).Id(id)); });
    // LoadArticles works on a list, so the single row is passed through it as a list of one and
    // gets its article the same way as a listed row.
    return db::LoadedOne(std::move(row), [&](std::vector<Bookmarks>& rows) { LoadArticles(rows); });
  }

  // The user's bookmarks (of one article when given), counted, ordered and paged into `p`, each
  // with its article (one statement for the page's articles).
  std::vector<Bookmarks> GetByUserId(const Tenant& tenant, int32_t user_id, std::optional<int64_t> article_id,
                                     paginator::Pagination& p) {
    auto where = Mine(tenant, user_id);
    if (article_id) {
      // The filter comes from the query string and may be negative or too wide. Narrowing it would
      // select a different article, since 4294967297 cut to 32 bits is 1, so such an id asks for
      // no rows instead.
      if (*article_id < 0 || !FitsColumn(*article_id))
        where.None();
      else
        where.Eq(&Bookmarks::article_id, int32_t(*article_id));
    }
    auto rows = Logged(log_, "Failed to get user bookmarks", [&] { return db::List(db_, table(), where, p); });
    // Runs after paging, so only the articles of the rows on this page are fetched.
    LoadArticles(rows);
    return rows;
  }

 private:
  static const db::Table<Bookmarks>& table() { return db::bookmarks_table; }
  // The common condition for what belongs to the user within the tenant. Callers add to it by id
  // or article; a query that leaves it out, as Exists does, sees other users' rows as well.
  static db::Where<Bookmarks> Mine(const Tenant& tenant, int32_t user_id) {
    return db::Where<Bookmarks>{}.Tenant(tenant).Eq(&Bookmarks::user_id, user_id);
  }

  void LoadArticles(std::vector<Bookmarks>& rows) {
    auto articles = Logged(log_, "Failed to get user bookmarks", [&] {
      return db::ByIds(db_, db::articles_table, db::IdsOf(rows, [](const Bookmarks& b) { return b.article_id; }),
                       db::TenantOfRows(rows));
    });
    // A row whose article was not found keeps its default Articles value, so the answer still has
    // an "article" object and the bookmark is not dropped from the list.
    for (auto& r : rows)
      if (auto a = articles.find(r.article_id); a != articles.end()) r.article = a->second;
  }

  db::Database& db_;
  logger::Logger& log_;
};

// Holds the rules between the handlers and the repository. Its public operations begin with
// ActingUserId, so a request without a known user fails before any bookmark is read or changed.
class BookmarksService {
 public:
  BookmarksService(BookmarksRepository& repository, articles::ArticlesRepository& articles,
                   const users::ActingUser& acting, logger::Logger& log)
      : repository_(repository), articles_(articles), acting_(acting), log_(log) {}

  // The acting user's id; without one "user not found".
  int32_t ActingUserId(const Tenant& tenant, const std::string& authorization) const {
    const auto user = acting_.GetUserInfo(log_, authorization, tenant);
    if (!user) {
      log_.Error().Msg("User not found from auth token");
      throw std::runtime_error("user not found");
    }
    return user->row.id;
  }

  // Two routes share this method, and failure is the text that tells them apart in the log. The
  // page details are written into p, so the caller should read p only after this returns.
  boost::json::value GetByUserId(const Tenant& tenant, const std::string& authorization,
                                 std::optional<int64_t> article_id, paginator::Pagination& p, const char* failure) {
    const auto user_id = ActingUserId(tenant, authorization);
    return Logged(log_, failure, [&] { return answer.List(repository_.GetByUserId(tenant, user_id, article_id, p)); });
  }

  boost::json::value Show(const Tenant& tenant, const std::string& authorization, int64_t id) {
    const auto user_id = ActingUserId(tenant, authorization);
    // An id beyond the column's range cannot belong to a row, so it gets the same outcome as a
    // missing bookmark without a query.
    if (!FitsColumn(id)) throw db::NotFound();
    return Logged(log_, "Failed to show bookmark",
                  [&] { return answer.ToJson(repository_.FindOne(tenant, user_id, id)); });
  }

  Bookmarks Save(const Tenant& tenant, const BookmarksCreateRequest& req, const std::string& authorization) {
    const auto user_id = ActingUserId(tenant, authorization);
    const auto article_id = int32_t(req.article_id);
    CheckArticle(tenant, article_id);
    // The lookup finds the usual duplicate before an insert is tried. It cannot settle a race: if
    // another request stores the pair between the two statements, Create meets the conflict and
    // returns nullopt. Both cases therefore end in the same AlreadyExists below.
    auto stored = Logged(log_, "Failed to create bookmark", [&] {
      return repository_.FindByUserAndArticle(tenant, user_id, article_id)
                 ? std::nullopt
                 : repository_.Create(tenant, req.ToEntity(user_id));
    });
    if (!stored) {
      log_.Error().Msg("Bookmark already exists");
      throw db::AlreadyExists("article already bookmarked");
    }
    return *stored;
  }

  // True when the article is marked afterwards. Each call flips the mark exactly once, also
  // against concurrent calls for the same pair: the removal and the conflict-safe insert are
  // single statements, and an insert that meets a row another call has just made removes it.
  bool ToggleBookmark(const Tenant& tenant, const std::string& authorization, int64_t article_id) {
    const auto user_id = ActingUserId(tenant, authorization);
    // Must come before the narrowing casts below, and gives the same error text as an article that
    // CheckArticle cannot find.
    if (!FitsColumn(article_id)) throw std::runtime_error("article not found");
    CheckArticle(tenant, int32_t(article_id));
    // For an unmarked article the removal takes 0 rows, the insert succeeds and the result is
    // true. If another request inserts the pair between those two steps, Create returns nullopt,
    // and the second round removes that row and returns false. The limit of 16 rounds keeps a
    // request from looping without end under constant contention.
    for (int attempt = 0; attempt < 16; ++attempt) {
      if (Logged(log_, "Failed to delete existing bookmark",
                 [&] { return repository_.DeletePair(tenant, user_id, int32_t(article_id)); }) > 0)
        return false;
      // Built only to reuse ToEntity, so a toggled bookmark gets the same initial values as one
      // made through Save. The cast loses nothing, as the id has passed FitsColumn and a path id
      // is not negative.
      const BookmarksCreateRequest req{.article_id = uint32_t(article_id)};
      if (Logged(log_, "Failed to create bookmark", [&] { return repository_.Create(tenant, req.ToEntity(user_id)); }))
        return true;
    }
    // Reached only when all 16 rounds found nothing to remove and then lost the insert to another
    // request.
    throw db::StateConflict("bookmark is being changed by other requests, try again");
  }

  boost::json::value GetBookmarkSummary(const Tenant& tenant, const std::string& authorization) {
    const auto user_id = ActingUserId(tenant, authorization);
    // The total covers the user's bookmarks as a whole, while the list below stops at five: with
    // 12 bookmarks the answer holds 12 and five entries. They are separate statements, so a change
    // made between them may show in only one.
    const auto total =
        Logged(log_, "Failed to count user bookmarks", [&] { return repository_.CountByUserId(tenant, user_id); });
    // The five most recent: newest first, ties by the later id.
    paginator::Pagination p{.Limit = 5, .Offset = 0, .Page = 1, .Sort = "desc", .SortBy = "created_at"};
    auto recent = Logged(log_, "Failed to get recent bookmarks",
                         [&] { return answer.List(repository_.GetByUserId(tenant, user_id, std::nullopt, p)); });
    return boost::json::object{{"totalBookmarks", total}, {"recentBookmarks", std::move(recent)}};
  }

  // Removing a bookmark twice succeeds both times, since the second call deletes nothing and finds
  // no row left. Exists is queried only when nothing was deleted.
  void Delete(const Tenant& tenant, const std::string& authorization, int64_t id) {
    const auto user_id = ActingUserId(tenant, authorization);
    if (!FitsColumn(id)) return;  // no row has such an id
    // Another user's bookmark stays, and the answer says so as for a row the user cannot see; an
    // id without any row is deleted already.
    if (Logged(log_, "Failed to delete bookmark", [&] { return repository_.Delete(tenant, user_id, id); }) == 0 &&
        repository_.Exists(tenant, id))
      throw db::NotFound();
  }

 private:
  void CheckArticle(const Tenant& tenant, int32_t article_id) {
    try {
      // The article itself is not used; the call matters only because it throws when the article
      // cannot be had.
      articles_.FindOne(tenant, article_id);
    } catch (const std::exception& e) {
      log_.Error().Err(e).Msg("Article not found");
      // Whatever the cause, the caller gets this one message, so the line logged above is the
      // place to look for the real reason.
      throw std::runtime_error("article not found");
    }
  }

  BookmarksRepository& repository_;
  articles::ArticlesRepository& articles_;
  const users::ActingUser& acting_;
  logger::Logger& log_;
};

// Calls answer.Schema() during start-up, so it must stay below the definition of answer in this
// file.
const boost::json::value kSummarySchema = boost::json::object{
    {"type", "object"},
    {"properties",
     boost::json::object{{"totalBookmarks", boost::json::object{{"type", "integer"}}},
                         {"recentBookmarks", boost::json::object{{"type", "array"}, {"items", answer.Schema()}}}}}};
const boost::json::value kToggleSchema = boost::json::object{
    {"type", "object"},
    {"properties", boost::json::object{{"isBookmarked", boost::json::object{{"type", "boolean"}}},
                                       {"articleId", boost::json::object{{"type", "integer"}}}}}};

// Owns the repositories and the service and connects them to the routes. The service refers to
// members of this object, and the handlers capture its address, so it must stay in place and live
// as long as the app can call them.
class BookmarksModule final : public kit::Module {
 public:
  // The log argument is moved into log_ first, so the later initialisers must use *log_; the
  // parameter is empty by then.
  BookmarksModule(db::Database& database, std::shared_ptr<logger::Logger> log, const users::ActingUser& acting)
      : log_(std::move(log)),
        repository_(database, *log_),
        articles_(database),
        service_(repository_, articles_, acting, *log_),
        acting_(acting) {}

  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Group g(app, docs, "Bookmarks", "/bookmarks");
    g.Use(users::UserMiddleware(acting_));
    // Makes a list handler for a given log text, so "/" and "/user" behave alike and differ only
    // in their messages. The text is kept as a pointer, which is fine for the literals passed
    // below; a temporary string would dangle.
    const auto list = [this](const char* failure) {
      return [this, failure](web::Ctx& c) {
        const auto tenant = Begin(c);
        auto p = kit::PagingOf(c);
        // The rows are fetched in a statement of their own because this call fills p. Placed
        // inside the Reply call, it could run after PagingJson, as C++ leaves the order of
        // arguments open.
        auto rows =
            service_.GetByUserId(tenant, service::Authorization(c), service::QueryInt(c, "articleId"), p, failure);
        kit::Reply(c, std::move(rows), kit::PagingJson(p));
      };
    };
    const auto list_doc = [](const std::string& summary, const std::string& message) {
      auto query = apidoc::PagingParams();
      query.insert(query.begin(), {"articleId", "integer", "the article's bookmarks only"});
      return apidoc::Operation{.summary = summary,
                               .query = std::move(query),
                               .data = boost::json::object{{"type", "array"}, {"items", answer.Schema()}},
                               .paged = true,
                               .message = message,
                               .bearer = true};
    };
    g.Add("GET", "/", web::Access::SignedIn,
          list_doc("List the acting user's bookmarks", "Successfully retrieved bookmarks"),
          list("Failed to get all bookmarks"));
    g.Add("GET", "/user", web::Access::SignedIn,
          list_doc("List the acting user's bookmarks", "Successfully retrieved user bookmarks"),
          list("Failed to get bookmarks by user ID"));
    g.Add("GET", "/summary", web::Access::SignedIn,
          {.summary = "The acting user's bookmark count and most recent bookmarks",
           .data = kSummarySchema,
           .message = "Successfully retrieved bookmark summary",
           .bearer = true},
          [this](web::Ctx& c) {
            const auto tenant = Begin(c);
            kit::Reply(c, service_.GetBookmarkSummary(tenant, service::Authorization(c)));
          });
    // Registered after "/user" and "/summary": a router that takes the first match would otherwise
    // send those paths here, where PathNumber refuses them as ids.
    g.Add("GET", "/:id", web::Access::SignedIn,
          {.summary = "Show one of the acting user's bookmarks",
           .data = answer.Schema(),
           .message = "Successfully retrieved bookmark",
           .bearer = true},
          [this](web::Ctx& c) {
            const auto tenant = Begin(c);
            const auto id = PathNumber(c, "id");
            if (!id) return Refuse(c, "Invalid bookmark ID");
            kit::Reply(c, service_.Show(tenant, service::Authorization(c), *id));
          });
    g.Add("POST", "/", web::Access::SignedIn,
          apidoc::WithBody<BookmarksCreateRequest>({.summary = "Bookmark an article",
                                                    .data = apidoc::TableSchema(db::bookmarks_table),
                                                    .message = "Successfully created bookmark",
                                                    .bearer = true}),
          [this](web::Ctx& c) {
            const auto tenant = Begin(c);
            BookmarksCreateRequest req;
            // A body that cannot be parsed and one that parses but breaks a rule get different
            // messages, so the two steps have separate try blocks. The second catches
            // ValidationErrors only; other exceptions pass through.
            try {
              validator::Parse(c, req);
            } catch (const std::exception&) {
              return Refuse(c, "Invalid request body");
            }
            try {
              validator::Validate(req);
            } catch (const validator::ValidationErrors& e) {
              // One entry per failed check; the checks themselves are not described.
              boost::json::array failed;
              // Only the number of failures is kept, so one failed check is answered with a list
              // holding one empty object.
              for (size_t i = 0; i < e.fields.size(); ++i) failed.emplace_back(boost::json::object{});
              return Refuse(c, "Validation error", std::move(failed));
            }
            auto row = service_.Save(tenant, req, service::Authorization(c));
            auto out = db::bookmarks_table.ToJson(row);
            // Save does not load the article, so the key is filled from a default Articles value.
            // It keeps the key present, but it does not describe the bookmarked article.
            out["article"] = db::articles_table.ToJson(db::Articles{});
            kit::Reply(c, std::move(out));
          });
    g.Add("DELETE", "/:id", web::Access::SignedIn,
          {.summary = "Delete one of the acting user's bookmarks",
           .message = "Successfully deleted bookmark",
           .bearer = true},
          [this](web::Ctx& c) {
            const auto tenant = Begin(c);
            const auto id = PathNumber(c, "id");
            if (!id) return Refuse(c, "Invalid bookmark ID");
            service_.Delete(tenant, service::Authorization(c), *id);
            kit::Reply(c);
          });
    g.Add("POST", "/toggle/:articleId", web::Access::SignedIn,
          {.summary = "Bookmark an article, or remove its bookmark",
           .data = kToggleSchema,
           .message = "Bookmark added",
           .bearer = true},
          [this](web::Ctx& c) {
            const auto tenant = Begin(c);
            const auto article_id = PathNumber(c, "articleId");
            if (!article_id) return Refuse(c, "Invalid article ID");
            // True means the article is marked now, not that it was marked before; both the
            // message and isBookmarked follow from it.
            const bool on = service_.ToggleBookmark(tenant, service::Authorization(c), *article_id);
            // One route, two outcomes: the answer says which way the mark went, so it writes
            // its own message.
            response::Ok(c, on ? "Bookmark added" : "Bookmark removed",
                         boost::json::object{{"isBookmarked", on}, {"articleId", *article_id}});
          });
  }

 private:
  // The request's tenant, logged as every handler's first line.
  Tenant Begin(const web::Ctx& c) const {
    // A request without a tenant is logged with an empty clientId, while the returned value stays
    // nullopt for the queries.
    auto tenant = kit::TenantOf(c);
    log_->Info().Str("clientId", tenant.value_or("")).Msg();
    return tenant;
  }

  // Members are initialised in the order they are declared, whatever the constructor's list says.
  // log_ must come first because the repository and service take *log_, and service_ must follow
  // the two repositories it refers to.
  std::shared_ptr<logger::Logger> log_;
  BookmarksRepository repository_;
  articles::ArticlesRepository articles_;
  BookmarksService service_;
  const users::ActingUser& acting_;
};

}  // namespace

// The concrete class is private to this file, so callers hold it as a kit::Module. The database
// and acting are kept by reference and must outlive the module, while the logger is shared.
std::unique_ptr<kit::Module> NewBookmarksModule(db::Database& database, std::shared_ptr<logger::Logger> log,
                                                const users::ActingUser& acting) {
  return std::make_unique<BookmarksModule>(database, std::move(log), acting);
}

}  // namespace bookmarks
