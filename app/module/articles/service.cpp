/*
 * Turns article requests into tenant-scoped store calls and turns stored rows back into JSON
 * answers. Reads pick a visibility rule from the acting user, fetch rows, and pass them through
 * Map, which adds creator names, files and categories loaded for the whole page at once. A create
 * settles creator, dates, approval state and categories first, then writes the article, its
 * approval records and its category links in one transaction. Later changes go through narrower
 * updates, so columns outside the change keep their values. Schedules are stored as text and read
 * again by the publication job, which shares its date parser with the created_at fields and the
 * day filters.
 */
#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_map>

#include <boost/json.hpp>

#include "app/database/database.hpp"
#include "app/database/entity/article_files.hpp"
#include "app/database/public_articles.hpp"
#include "app/database/relations.hpp"
#include "app/module/approval/article_approvals.hpp"
#include "app/module/approval/flows.hpp"
#include "app/module/approval/workflows.hpp"
#include "app/module/article_categories/module.hpp"
#include "app/module/article_category_details/module.hpp"
#include "app/module/article_files/module.hpp"
#include "app/module/articles/module.hpp"
#include "app/module/articles/relations.hpp"
#include "app/module/articles/service_log.hpp"
#include "app/module/kit/kit.hpp"
#include "config/config.hpp"
#include "config/logger.hpp"
#include "utils/response/mapper.hpp"
#include "utils/response/response.hpp"
#include "utils/service/params.hpp"
#include "utils/uploads/uploads.hpp"
#include "web/status.hpp"

namespace articles {

using db::Articles;

namespace {

// What a reader may read of one article: the public, an article it may read; a signed-in caller,
// any article of the tenant.
db::Where<Articles> ReadableBy(const ArticlesService::Acting& acting) {
  return acting ? db::Where<Articles>{} : db::PublicArticles();
}

// An article with what its answer shows beside its own columns.
struct View {
  Articles row;
  std::string thumbnail_url, creator_name;
  // Both stay JSON null for an article that has none; Map does not replace them with an empty
  // array.
  boost::json::value files, categories;
};

// Chains View::row with the column's member pointer, so a column of the article takes one line in
// the mapper. Values that sit beside the row, such as the thumbnail URL, use response::key
// directly.
template <class M>
response::Key<View> col(std::string name, M Articles::*member) {
  return response::key(std::move(name), &View::row, member);
}

// The answer record of an article.
const response::Mapper<View> mapper{
    col("id", &Articles::id),
    col("title", &Articles::title),
    col("slug", &Articles::slug),
    col("description", &Articles::description),
    col("htmlDescription", &Articles::html_description),
    col("categoryId", &Articles::category_id),
    response::key<View>("categoryName", [](const View&) { return boost::json::value(""); }),
    col("typeId", &Articles::type_id),
    col("tags", &Articles::tags),
    response::key("thumbnailUrl", &View::thumbnail_url),
    col("pageUrl", &Articles::page_url),
    col("createdById", &Articles::created_by_id),
    response::key("createdByName", &View::creator_name),
    col("shareCount", &Articles::share_count),
    col("viewCount", &Articles::view_count),
    col("commentCount", &Articles::comment_count),
    col("aiArticleId", &Articles::ai_article_id),
    col("oldId", &Articles::old_id),
    col("statusId", &Articles::status_id),
    col("isBanner", &Articles::is_banner),
    col("isPublish", &Articles::is_publish),
    col("publishedAt", &Articles::published_at),
    col("isActive", &Articles::is_active),
    col("source", &Articles::source),
    col("customCreatorName", &Articles::custom_creator_name),
    col("createdAt", &Articles::created_at),
    col("updatedAt", &Articles::updated_at),
    response::key<View>("files", [](const View& v) { return v.files; }),
    response::key<View>("categories", [](const View& v) { return v.categories; })};

// The two formats named here are the two forms of ParseLayout, so text and parser have to change
// together.
constexpr std::string_view kScheduleFormatError =
    "invalid publish schedule format. Supported formats: '2006-01-02' or '2006-01-02 15:04:05'";

// Runs of the publication job in any process of any node take turns on this key.
constexpr const char* kSchedulingLockKey = "7318043925566101";

// Reads n decimal digits by position: "07" gives 0, then 0 * 10 + 7 = 7. There is no bounds check,
// so the caller must know that from + n lies within s. Signs and spaces are refused. When the
// result is false, out may hold a partial number and must not be used.
bool Digits(std::string_view s, size_t from, size_t n, int& out) {
  out = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The text must be set, since it is dereferenced unchecked; both callers test it first. A date
// without a time is refused here, unlike in a schedule.
db::Time CreatedAtOf(const std::optional<std::string>& text) {
  auto t = ParseLayout(*text, true);
  if (!t)
    throw std::runtime_error("Error parsing time: parsing time \"" + *text +
                             "\" as \"2006-01-02 15:04:05\": cannot parse");
  return *t;
}

// The category ids of a create: each comma-separated entry read as a decimal (an entry that
// does not read is 0, which names no category), each id once, at most `most` entries. No text is
// no category: the route requires one, an article created by another module (a published AI
// draft) may have none.
std::vector<int64_t> CategoryIds(const std::string& text, int64_t most) {
  std::vector<int64_t> ids;
  if (text.empty()) return ids;
  for (auto entry : service::ListEntries(text, most)) {
    int64_t id = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), id);
    // The whole entry has to be a number, so "12abc" counts as 0 although from_chars reads 12 from
    // it, and so does a value too large for int64. With "5,abc" the result holds 5 and 0, and Save
    // then refuses the create because it finds no category 0. A mistyped entry is thus reported
    // instead of dropped.
    if (ec != std::errc() || end != entry.data() + entry.size()) id = 0;
    ids.push_back(id);
  }
  return service::Distinct(ids);
}

// The fields both requests carry.
template <class R>
Articles ContentFields(const R& req) {
  // Leaves out the category ids, old_id, created_by_id and created_at, which need checks or
  // conversions that each caller makes itself. An empty text is copied as it is: a create stores
  // it, while the skip-zero update takes it as "keep the stored value".
  Articles row;
  row.title = req.title;
  row.slug = req.slug;
  row.description = req.description;
  row.html_description = req.html_description;
  row.type_id = req.type_id;
  row.tags = req.tags;
  row.ai_article_id = req.ai_article_id;
  row.is_publish = req.is_publish;
  row.is_draft = req.is_draft;
  row.source = req.source;
  row.custom_creator_name = req.custom_creator_name;
  return row;
}

// The articles of a category given by id.
void InCategory(db::Where<Articles>& where, const std::string& id) {
  // A subquery instead of a join keeps one row per article, so the page and its count are not
  // inflated by the links. The number is parsed first and then bound as a parameter; other text
  // adds no condition.
  if (const auto category = service::ParseInt(id))
    where.Raw("id IN (SELECT acd.article_id FROM article_category_details acd WHERE acd.category_id = $1)",
              {std::to_string(*category)});
}

// An int4 column equal to the number; text that is no number, or one beyond the column, sets no
// condition.
template <class M>
kit::Filter<Articles> Int32(std::string key, M Articles::*column) {
  return kit::own<Articles>(std::move(key), "integer", "equal to the value; text that is no number is ignored",
                            [column](db::Where<Articles>& where, const std::string& text) {
                              const auto n = service::ParseInt(text);
                              // The range test must come before the cast. Without it 4294967297
                              // would narrow to 1 and the list would show the articles of type 1.
                              if (n && *n >= INT32_MIN && *n <= INT32_MAX) where.Eq(column, int32_t(*n));
                            });
}

// A creation day (UTC, YYYY-MM-DD); any other text sets no condition. The range form keeps the
// created_at index usable.
kit::Filter<Articles> Created(std::string key, std::string description, std::string condition) {
  return kit::own<Articles>(std::move(key), "string", std::move(description),
                            [condition](db::Where<Articles>& where, const std::string& day) {
                              // The day is checked before it reaches the database, where a text
                              // such as 2024-02-30 would make the ::date cast fail the whole
                              // query. For the end of a range, 2024-03-31 becomes created_at <
                              // 2024-04-01, so the entire last day is included.
                              if (ParseLayout(day, false)) where.Raw(condition, {day});
                            });
}

}  // namespace

// Position matters: the values given to All are matched to these filters by index. All also looks
// up "category" and "categoryId" by key and uses the result as an index without a check, so both
// keys must stay in the list. The "category" filter can share InCategory because All has replaced
// the slug with an id by the time it runs.
const std::vector<kit::Filter<Articles>>& ListFilters() {
  static const std::vector<kit::Filter<Articles>> filters{
      kit::own<Articles>("categoryId", "integer", "equal to the value; text that is no number is ignored", InCategory),
      kit::own<Articles>("category", "string", "the slug of one of the article's categories", InCategory),
      kit::contains("title", &Articles::title),
      kit::contains("description", &Articles::description),
      kit::contains("tags", &Articles::tags),
      kit::contains("customCreatorName", &Articles::custom_creator_name),
      kit::own<Articles>("source", "string", "equal to the value, ignoring case",
                         [](db::Where<Articles>& where, const std::string& source) {
                           where.Raw("LOWER(source) = LOWER($1)", {source});
                         }),
      Int32("typeId", &Articles::type_id),
      kit::flag("isPublish", &Articles::is_publish),
      kit::flag("isBanner", &Articles::is_banner),
      kit::flag("isDraft", &Articles::is_draft),
      Int32("statusId", &Articles::status_id),
      Created("startDate", "created on or after this day (YYYY-MM-DD)", "created_at >= $1::date"),
      Created("endDate", "created on or before this day (YYYY-MM-DD)", "created_at < $1::date + 1"),
  };
  return filters;
}

// Gives the level below the given one: 3 gives 2, 2 gives 1 and 1 gives 0. Any other number is
// logged as a warning and gives 0; that includes the 0 which Save passes for a creator without a
// level.
int32_t findNextApprovalLevel(logger::Logger& log, int32_t level_number) {
  switch (level_number) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      log.Warn().Int("currentLevel", level_number).Msg("Unknown level, no approval needed");
      return 0;
  }
}

// Reads exactly "YYYY-MM-DD", or with a time "YYYY-MM-DD HH:MM:SS", as UTC. Anything else gives
// nullopt, so callers choose between ignoring the text and throwing.
std::optional<db::Time> ParseLayout(std::string_view s, bool with_time) {
  using namespace std::chrono;
  // The length is tested first because the fixed positions below, and those read by Digits, are
  // valid only for a text of exactly 10 or 19 characters.
  if (s.size() != (with_time ? 19u : 10u) || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d)) return std::nullopt;
  if (with_time && (s[10] != ' ' || s[13] != ':' || s[16] != ':' || !Digits(s, 11, 2, h) || !Digits(s, 14, 2, mi) ||
                    !Digits(s, 17, 2, se)))
    return std::nullopt;
  const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Digits alone would let impossible dates through: 2023-02-29 is well formed but fails
  // date.ok(). Hour 24 and second 60 are refused too.
  if (!date.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  const db::Time t = db::Time(sys_days(date)) + hours(h) + minutes(mi) + seconds(se);
  if (!db::InRange(t)) return std::nullopt;
  return t;
}

// The two forms differ in length, so a text can match one at most. A plain day means its midnight
// in UTC: "2024-05-01" is due from 2024-05-01 00:00:00 on, that second included. Nullopt marks a
// text in neither form, which is different from "not yet due".
std::optional<bool> ScheduleDue(std::string_view schedule, db::Time now) {
  if (auto at = ParseLayout(schedule, true)) return now >= *at;
  if (auto day = ParseLayout(schedule, false)) return now >= *day;
  return std::nullopt;
}

ArticlesService::ArticlesService(db::Database& database, Stores stores, std::shared_ptr<logger::Logger> log,
                                 const config::Config& cfg, const clients::MinioStorage& storage)
    : database_(database), stores_(stores), log_(std::move(log)), cfg_(cfg), storage_(storage) {}

void ArticlesService::LogTenant(const Tenant& tenant) const { log_->Info().Str("clientId", tenant.value_or("")).Msg(); }

// --- reads ---

boost::json::value ArticlesService::Map(const Tenant& tenant, const std::vector<Articles>& rows) {
  // No rows answer JSON null, not an empty array. MapOne may call as_array() because it passes
  // exactly one row.
  if (rows.empty()) return nullptr;
  const auto ids = db::IdsOf(rows, [](const Articles& a) { return a.id; });
  // An article without a creator counts as id 0, here and in the name lookup further down; the two
  // must use the same value.
  const auto creator_ids = db::IdsOf(rows, [](const Articles& a) { return a.created_by_id.value_or(0); });

  // Relations are loaded once for all rows, so the loop over the articles only looks things up in
  // maps and the number of loads does not grow with the page.
  auto related = LoadRelations(database_, tenant, ids, creator_ids);
  const auto& creators = related.creators;
  const auto& links = related.links;
  const auto& domain = cfg_.app.domain;
  // Groups the file answers by article, keeping within each article the order in which they were
  // loaded.
  std::unordered_map<int64_t, boost::json::array> files;
  const auto file_answer = article_files::ArticleFilesResponseMapper(domain);
  for (const auto& f : related.files) files[f.article_id].push_back(file_answer.ToJson(f));

  boost::json::array out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // The copy of the row and the two nulls are the starting state; each lookup below fills its
    // field only when it finds something.
    View v{row, {}, {}, nullptr, nullptr};
    if (row.thumbnail_name && !row.thumbnail_name->empty())
      v.thumbnail_url = uploads::ViewerUrl(domain, "/articles/thumbnail/viewer/", *row.thumbnail_name);
    if (auto c = creators.find(row.created_by_id.value_or(0)); c != creators.end()) v.creator_name = c->second;
    if (auto l = links.find(row.id); l != links.end()) {
      boost::json::array categories;
      for (const auto& link : l->second)
        if (link.category) categories.push_back(article_categories::ArticleCategoriesResponse(*link.category, domain));
      if (!categories.empty()) {
        // Logged before the move, which empties the array.
        log_->Info().Any("articleCategoriesArr", categories).Msg();
        v.categories = std::move(categories);
      }
    }
    // Moving the array out is possible because an article id occurs once among the rows; a second
    // row with the same id would find it already emptied.
    if (auto f = files.find(row.id); f != files.end()) v.files = std::move(f->second);
    out.push_back(mapper.ToJson(v));
  }
  return out;
}

boost::json::object ArticlesService::MapOne(const Tenant& tenant, const Articles& row) {
  return Map(tenant, {row}).as_array().at(0).as_object();
}

boost::json::value ArticlesService::All(const Tenant& tenant, const Acting& acting,
                                        std::vector<std::optional<std::string>> values, ArticlesQueryRequest& req) {
  auto reader = ListReader::Public();
  if (acting) {
    reader = ListReader::SignedIn(acting->row.user_level_id);
    log_->Info().Int("userLevelId", *reader.level_id).Msg("Extracted userLevelId from auth token");
  }
  // A category's slug names it by its id, in place of categoryId.
  const auto& filters = ListFilters();
  // Pads a short list with absent values, which set no filter, so that each filter has an entry at
  // its own index.
  values.resize(filters.size());
  const auto at = [&](std::string_view key) {
    return size_t(std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f.key == key; }) -
                  filters.begin());
  };
  if (auto& slug = values[at("category")]) {
    // The slug gives way to the decimal id that InCategory expects, and it wins over a categoryId
    // sent with it. If the slug belongs to category 12 and categoryId is 7, the values become "12"
    // and none, so only category 12 is applied.
    slug = std::to_string(stores_.categories.FindOneBySlug(tenant, *slug).id);
    values[at("categoryId")].reset();
  }
  // The function is stored in req and can outlive this call, so it holds its own copy of the
  // values. The filters may be held by reference because they are a static list.
  req.filters = [&filters, values](db::Where<Articles>& where) { kit::ApplyFilters(filters, values, where); };
  auto rows = stores_.articles.GetAll(tenant, reader, req);
  log_->Info().Json("results", [&](std::string& out) { db::articles_table.AppendJson(rows, out); }).Msg();
  return Map(tenant, rows);
}

boost::json::value ArticlesService::Show(const Tenant& tenant, int64_t id, const Acting& acting) {
  // The reading rule is part of the query, so an article the public may not read ends in the same
  // not-found error as one that does not exist.
  return MapOne(tenant, stores_.articles.FindOne(tenant, id, ReadableBy(acting)));
}

boost::json::value ArticlesService::ShowByOldId(const Tenant& tenant, int64_t old_id, const Acting& acting) {
  return MapOne(tenant, stores_.articles.FindByOldId(tenant, old_id, ReadableBy(acting)));
}

// --- writes ---

Articles ArticlesService::Save(const Tenant& tenant, const ArticlesCreateRequest& req, const Acting& acting) {
  Line(log_->Info(), "Methods:Save").Any("data", validator::ToJson(req)).Msg();

  Articles row = ContentFields(req);
  if (req.old_id) row.old_id = int32_t(*req.old_id);

  // The creator: the named user of the tenant, or the acting user.
  int32_t creator_id = 0, creator_level_number = 0;
  if (req.created_by_id) {
    std::optional<users::User> creator;
    try {
      creator = stores_.users.FindOne(tenant, *req.created_by_id);
    } catch (const std::exception&) {
      throw std::runtime_error("User not found");
    }
    creator_id = creator->row.id;
    if (creator->level) creator_level_number = creator->level->level_number;
  } else {
    if (!acting) throw std::runtime_error("user not found from auth token");
    creator_id = acting->row.id;
    if (acting->level) creator_level_number = acting->level->level_number;
  }
  row.created_by_id = creator_id;
  // The level comes from the creator, while whether approval is asked follows the acting user. If
  // the acting user's level asks for approval and the named creator is at level 3, the article
  // waits for level 2.
  const int32_t approval_level = findNextApprovalLevel(*log_, creator_level_number);

  if (req.is_draft.value_or(false)) {
    row.is_draft = true;
    row.drafted_at = db::Now();
  }
  // Runs after the draft step so that publishing wins when both flags are true: the draft mark and
  // its time are taken back.
  if (req.is_publish.value_or(false)) {
    row.is_draft = false;
    row.drafted_at.reset();
  }
  if (req.created_at) row.created_at = CreatedAtOf(req.created_at);

  // The approval decision follows the acting user (whoever the creator is); a level whose
  // approval switch is unset does not ask for approval.
  const bool approval_active = acting && acting->level && acting->level->is_approval_active.value_or(false);
  // Without an acting user the article waits, yet approval_active is false, so no workflow is
  // looked up for it. With a user whose level has the switch on, both are true. With a user whose
  // switch is off or who has no level, both are false and the article is stored as approved with
  // the bypass mark.
  const bool needs_approval = !acting || approval_active;
  // Overwrites the request's flag copied by ContentFields. By now that flag has done its work of
  // clearing the draft marks.
  row.is_publish = false;
  row.published_at.reset();
  if (needs_approval) {
    row.need_approval_from = approval_level;
    row.status_id = db::kFlowInProgress;
    row.bypass_approval = false;
  } else {
    row.status_id = db::kFlowApproved;
    row.bypass_approval = true;
  }

  // Every category must be the tenant's before anything is written.
  const auto category_ids = CategoryIds(req.category_ids, cfg_.limits.Effective().list_ids);
  // The enabled check avoids building the array for a log line that would not be written.
  if (auto ev = log_->Info(); ev.Enabled()) {
    boost::json::array list;
    for (auto id : category_ids) list.push_back(id);
    ev.Any("categoryIds", std::move(list)).Msg();
  }
  // One statement finds them all; the first id (in the list's order) without a category of the
  // tenant is refused.
  std::unordered_map<int64_t, db::ArticleCategories> found;
  if (!category_ids.empty())
    for (auto& c :
         db::FindAll(database_, db::article_categories_table,
                     db::Where<db::ArticleCategories>{}.In(&db::ArticleCategories::id, category_ids).Tenant(tenant)))
      found.emplace(c.id, std::move(c));
  for (auto id : category_ids) {
    log_->Info().Int("categoryIdUint", id).Msg();
    const auto it = found.find(id);
    if (it == found.end())
      throw response::Error(web::status::kBadRequest, "Article category not found: " + std::to_string(id));
    if (auto ev = log_->Info(); ev.Enabled())
      ev.Any("findCategory", db::article_categories_table.ToJson(it->second)).Msg();
  }

  // In(tx) binds each store to this transaction, so the article, its flow, the legacy record and
  // the category links are kept or undone together.
  return database_.Transaction([&](db::Tx& tx) {
    // A run undone by a conflict starts again from the request's record, not from what the
    // undone run wrote into it (its workflow may be gone since).
    Articles article = row;
    // The tenant's default workflow, when the acting user's level asks for approval; held until
    // the first flow on it is stored, so it cannot be deactivated in between.
    std::optional<int32_t> workflow_id;
    if (approval_active) {
      // A tenant without a default workflow is no error: the article keeps its waiting status and
      // approval level but gets no workflow, step or flow. Other failures are not caught and end
      // the create.
      try {
        workflow_id = stores_.workflows.In(tx).LockForNewFlow(tenant, std::nullopt).id;
      } catch (const db::NotFound&) {
      }
    }
    if (workflow_id) {
      // Article and flow both start at step 1; the two values must agree.
      article.workflow_id = workflow_id;
      article.current_approval_step = 1;
    }
    // Comes before the other inserts, which need the id the database gave the article and the
    // tenant stamped on it.
    auto stored = stores_.articles.In(tx).Create(tenant, article);
    if (workflow_id) {
      db::ArticleApprovalFlows flow;
      flow.article_id = stored.id;
      flow.workflow_id = *workflow_id;
      flow.current_step = 1;
      flow.status_id = db::kFlowInProgress;
      // The submitter is the article's creator, who may be someone other than the acting user.
      flow.submitted_by_id = creator_id;
      flow.submitted_at = db::Now();
      stores_.flows.In(tx).Create(tenant, flow);
    }
    // The legacy record waits only when a signed-in user's level asks for approval; an article
    // posted for a named creator without a token waits, but its legacy record publishes.
    db::ArticleApprovals legacy;
    legacy.article_id = stored.id;
    legacy.approval_by = creator_id;
    if (approval_active) {
      legacy.status_id = 1;
      legacy.message = "Need Approval";
      legacy.approval_at_level = approval_level;
    } else {
      legacy.status_id = 2;
      legacy.message = "Publish Otomatis";
    }
    stores_.approvals.In(tx).Create(legacy);

    std::vector<db::ArticleCategoryDetails> links;
    for (auto id : category_ids) {
      db::ArticleCategoryDetails link;
      link.article_id = stored.id;
      link.category_id = int32_t(id);
      link.client_id = stored.client_id;
      link.is_active = true;
      links.push_back(link);
    }
    stores_.category_links.In(tx).CreateMany(std::move(links));
    return stored;
  });
}

void ArticlesService::Update(const Tenant& tenant, int64_t id, const ArticlesUpdateRequest& req) {
  Line(log_->Info(), "Methods:Update").Any("data", validator::ToJson(req)).Msg();
  // This row is a patch, not a full record: with an empty title and is_publish false, the stored
  // title stays and is_publish becomes false. An empty text therefore cannot clear a column by
  // this route.
  Articles row = ContentFields(req);
  row.status_id = req.status_id;
  if (req.created_by_id) row.created_by_id = int32_t(*req.created_by_id);
  if (req.created_at) row.created_at = CreatedAtOf(req.created_at);
  stores_.articles.UpdateSkipNull(tenant, id, row);
}

void ArticlesService::Delete(const Tenant& tenant, int64_t id) { stores_.articles.Delete(tenant, id); }

void ArticlesService::UpdateBanner(const Tenant& tenant, int64_t id, bool is_banner) {
  auto row = stores_.articles.FindOne(tenant, id);
  row.is_banner = is_banner;
  // Names the one column to write. The rest of the row was read a moment earlier and may be out of
  // date, so writing it back could undo another request's change.
  stores_.articles.UpdateColumns(tenant, id, row, db::cols(&Articles::is_banner));
}

void ArticlesService::PublishScheduling(const Tenant& tenant, int64_t id, const std::string& schedule) {
  // The article is looked up before the format is checked, so a missing article is reported as
  // such even when the schedule is also malformed.
  auto row = stores_.articles.FindOne(tenant, id);
  if (!ParseLayout(schedule, true) && !ParseLayout(schedule, false))
    throw std::runtime_error(std::string(kScheduleFormatError));
  // Kept as the text that was sent; the job parses it again on its runs. A time already past is
  // accepted and counts as due at the next run that reads it.
  row.publish_schedule = schedule;
  stores_.articles.UpdateColumns(tenant, id, row, db::cols(&Articles::publish_schedule));
}

void ArticlesService::ExecuteScheduling() {
  // These lists live outside the transaction because the error handler and the report after the
  // commit read them.
  std::vector<ScheduledArticle> due;
  std::vector<int64_t> published;
  bool publishing = false;  // a failure before this point is the run's error
  try {
    database_.Transaction([&](db::Tx& tx) {
      due.clear();  // a run undone by a conflict starts again
      // Must be reset with the list: if a repeated run failed while still reading, a flag left
      // true would have that failure logged and swallowed instead of thrown.
      publishing = false;
      // A run of another process holds the lock: it publishes what is due now.
      if (!tx.Exec("SELECT pg_try_advisory_xact_lock($1)", {kSchedulingLockKey})[0][0].as<bool>()) return;
      // The lock is tied to the transaction, so PostgreSQL releases it at commit or rollback and
      // no unlock call is needed.
      auto store = stores_.articles.In(tx);
      // One reading of the clock serves the whole run, both to decide what is due and as the
      // publication time.
      const auto now = db::Now();
      for (auto& s : store.Scheduled()) {
        auto is_due = ScheduleDue(s.schedule, now);
        // An unreadable schedule is logged and left stored, so it does not stop the others and is
        // reported again by later runs.
        if (!is_due) {
          Line(log_->Warn(), "Methods:ExecuteScheduling")
              .Str("Invalid schedule format", s.schedule)
              .Int("Article ID", s.id)
              .Msg();
        } else if (*is_due) {
          due.push_back(std::move(s));
        }
      }
      publishing = true;
      // Each entry carries the schedule text it was judged by, which lets the statement skip an
      // article changed since. The ids returned may therefore be fewer than those in due.
      published = store.PublishScheduled(due, now);
    });
  } catch (const std::exception& e) {
    // Failures while taking the lock or reading the schedules go to the caller. Once publishing
    // has begun, the failure is logged for each due article and the run ends normally; the
    // rollback leaves the schedules in place for a later run.
    if (!publishing) throw;
    for (const auto& s : due)
      Line(log_->Error(), "Methods:ExecuteScheduling")
          .Err(e)
          .Msg("Failed to publish Article ID : " + std::to_string(s.id));
    return;
  }
  // Reported once committed. An article rescheduled or published meanwhile was left alone.
  for (auto id : published)
    Line(log_->Info(), "Methods:ExecuteScheduling").Msg("Successfully published Article ID : " + std::to_string(id));
}

void ArticlesService::UpdateActivityCount(const Tenant& tenant, int64_t id, int32_t activity_type_id,
                                          const std::function<void(db::Tx&)>& record) {
  // Shared by both paths below: it works on whichever store it is given, either the plain one or
  // the one bound to a transaction.
  const auto count = [&](ArticlesRepository& store) {
    int64_t changed = 0;
    switch (activity_type_id) {
      case kActivityView:
        changed = store.Increment(tenant, id, &Articles::view_count);
        break;
      case kActivityShare:
        changed = store.Increment(tenant, id, &Articles::share_count);
        break;
      case kActivityComment:
        changed = store.Increment(tenant, id, &Articles::comment_count);
        break;
      default:
        // Other activity types change no counter, but the lookup still throws when the article
        // does not exist, so the caller gets the same error for each type.
        store.FindOne(tenant, id);
        return;
    }
    // Zero changed rows means the tenant has no such article. Inside the transaction this throw
    // also undoes what record wrote.
    if (changed == 0) throw db::NotFound();
  };
  // With nothing to record, the increment is a single statement and needs no transaction of its
  // own.
  if (!record) return count(stores_.articles);
  database_.Transaction([&](db::Tx& tx) {
    // A transaction undone by a conflict runs again from the start, so record may be called more
    // than once and should write through tx alone.
    record(tx);
    auto store = stores_.articles.In(tx);
    count(store);
  });
}

}  // namespace articles
