/*
 * Keeps the shared list of menu entries: table, request bodies, answer and a kit resource that
 * drives the common routes. The one step of its own is in creation, where a hook gives the new row
 * the position after the highest one stored. That position is read straight from the table, while
 * the other reads and writes go through the kit's store. Updates carry no position, so an entry
 * keeps the one it was created with.
 */
#include "app/module/master_menus/module.hpp"

#include "app/database/database.hpp"
#include "app/database/entity/master_menus.hpp"
#include "app/module/kit/kit.hpp"
#include "utils/validator/time.hpp"

// The table is defined here, beside the module that owns it.
namespace db {

// GROUP is a reserved word in SQL, so a statement written by hand must quote that column. Unlike
// the name or the module, is_active and the timestamps have defaults, and the create path here
// does not set them.
const Table<MasterMenus> master_menus_table{
    "master_menus",
    col(&MasterMenus::id, "id", "serial", primary_key),
    col(&MasterMenus::name, "name", "varchar", nullable),
    col(&MasterMenus::description, "description", "varchar", nullable),
    col(&MasterMenus::module_id, "module_id", "int4", nullable),
    col(&MasterMenus::parent_menu_id, "parent_menu_id", "int4"),
    col(&MasterMenus::icon, "icon", "varchar"),
    col(&MasterMenus::group, "group", "varchar", nullable),
    col(&MasterMenus::position, "position", "int4"),
    col(&MasterMenus::status_id, "status_id", "int4", nullable),
    col(&MasterMenus::client_id, "client_id", "uuid"),
    col(&MasterMenus::is_active, "is_active", "bool", default_sql("true")),
    col(&MasterMenus::created_at, "created_at", "timestamptz", default_sql("now()")),
    col(&MasterMenus::updated_at, "updated_at", "timestamptz", default_sql("now()"))};

}  // namespace db

namespace master_menus {
namespace {

using db::MasterMenus;

// Neither request carries a position: the server gives it on creation and nothing changes it.
struct MasterMenusCreateRequest {
  // Required values are plain members; parent_menu_id and icon are optional, so an entry without a
  // parent is stored with no parent rather than with parent 0.
  std::string name, description, group;
  int32_t module_id{}, status_id{};
  std::optional<int32_t> parent_menu_id;
  std::optional<std::string> icon;
  static const validator::Record<MasterMenusCreateRequest> fields;

  // Leaves position unset, for the create hook in Register to fill. The initialisers must keep the
  // order in which MasterMenus declares its members.
  MasterMenus ToEntity() const {
    return {.name = name,
            .description = description,
            .module_id = module_id,
            .parent_menu_id = parent_menu_id,
            .icon = icon,
            .group = group,
            .status_id = status_id};
  }
};
// Must stay above U::fields, which extends it: definitions like these in one file are initialised
// from top to bottom.
const validator::Record<MasterMenusCreateRequest> MasterMenusCreateRequest::fields =
    validator::record<MasterMenusCreateRequest>(
        "MasterMenusCreateRequest", validator::field(&MasterMenusCreateRequest::name, "name", "required"),
        validator::field(&MasterMenusCreateRequest::description, "description", "required"),
        validator::field(&MasterMenusCreateRequest::module_id, "moduleId", "required"),
        validator::field(&MasterMenusCreateRequest::parent_menu_id, "parentMenuId"),
        validator::field(&MasterMenusCreateRequest::icon, "icon"),
        validator::field(&MasterMenusCreateRequest::group, "group", "required"),
        validator::field(&MasterMenusCreateRequest::status_id, "statusId", "required"));

// The body's id must be given and is otherwise unused (the path names the row); its updatedAt
// must be a time when present and is not used either.
struct MasterMenusUpdateRequest : MasterMenusCreateRequest {
  uint32_t id{};
  std::optional<db::Time> updated_at;
  static const validator::Record<MasterMenusUpdateRequest> fields;
};
using U = MasterMenusUpdateRequest;
// An update has to bring the create body's required values too, name, description, moduleId, group
// and statusId, besides the id.
const validator::Record<U> U::fields = validator::record<U>(
    "MasterMenusUpdateRequest", validator::field<U>(&U::id, "id", "required"),
    validator::Extends<MasterMenusCreateRequest>(), validator::field<U>(&U::updated_at, "updatedAt"));

// Answers use snake_case keys while bodies use camelCase: a value sent as moduleId comes back as
// module_id. A column is answered only if it has a key here; group and client_id have none.
const response::Mapper<MasterMenus> answer{response::key("id", &MasterMenus::id),
                                           response::key("name", &MasterMenus::name),
                                           response::key("description", &MasterMenus::description),
                                           response::key("module_id", &MasterMenus::module_id),
                                           response::key("parent_menu_id", &MasterMenus::parent_menu_id),
                                           response::key("icon", &MasterMenus::icon),
                                           response::key("position", &MasterMenus::position),
                                           response::key("status_id", &MasterMenus::status_id),
                                           response::key("is_active", &MasterMenus::is_active),
                                           response::key("created_at", &MasterMenus::created_at),
                                           response::key("updated_at", &MasterMenus::updated_at)};

// Uses the table and the answer, so it must be defined after both. The skip_zero update matters
// for position: update bodies cannot carry one, and the unset value must not replace what is
// stored. With soft_delete a removed entry keeps its row, and so its position still counts for the
// next creation.
const kit::Resource<MasterMenus> resource{
    .name = "MasterMenus",
    .group = "/master-menus",
    .table = db::master_menus_table,
    .tenancy = kit::Tenancy::Shared,
    .filters = {kit::like("name", &MasterMenus::name), kit::like("description", &MasterMenus::description),
                kit::number("parentMenuId", &MasterMenus::parent_menu_id),
                kit::number("moduleId", &MasterMenus::module_id), kit::number("statusId", &MasterMenus::status_id)},
    .order = kit::Order::Requested,
    .answer = answer,
    .create_answer = kit::CreateAnswer::None,
    .update = kit::skip_zero<MasterMenus>(),
    .update_missing = kit::Missing::Success,
    .remove = kit::soft_delete,
    .access = kit::platform_catalogue,
};

// Exists as a class of its own for the position hook; without it the kit's plain module would do,
// as it does for the master modules.
class MasterMenusModule final : public kit::Module {
 public:
  MasterMenusModule(db::Database& database, std::shared_ptr<logger::Logger> log)
      : database_(database), repository_(database, resource), log_(std::move(log)) {}

  // The highest position stored, deleted entries included (so positions are never reused);
  // nullopt while no entry has one.
  std::optional<int32_t> FindLastMenuPosition() {
    // PostgreSQL puts nulls first in descending order, so without NotNull an entry lacking a
    // position would come out on top and numbering would start again at 1. The id settles which
    // row is read when two share a position; the value returned is the same either way.
    auto last = db::FindOne(database_, db::master_menus_table, db::Where<MasterMenus>{}.NotNull(&MasterMenus::position),
                            {db::Desc(&MasterMenus::position), db::Asc(&MasterMenus::id)});
    return last ? last->position : std::nullopt;
  }

  // The create hook runs on the row made from the body, before it is stored. If the highest
  // position is 7, the new entry gets 8; if that one is deleted, the next still gets 9. The tenant
  // is ignored because the list is shared.
  void Register(web::App& app, apidoc::Document& docs) override {
    kit::Routes<MasterMenus>(app, docs, repository_, log_)
        .List()
        .Show()
        .Create<MasterMenusCreateRequest>([this](const kit::Tenant&, MasterMenus& row) {
          // The first entry of an empty menu takes position 1.
          row.position = FindLastMenuPosition().value_or(0) + 1;
        })
        .Update<MasterMenusUpdateRequest>()
        .Delete();
  }

 private:
  // Used for the position query, which must see deleted entries too. It is a reference, so the
  // database must outlive the module.
  db::Database& database_;
  kit::Store<MasterMenus> repository_;
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace

// Hands the module over as a plain kit::Module; the class itself stays local to this file.
std::unique_ptr<kit::Module> NewMasterMenusModule(db::Database& database, std::shared_ptr<logger::Logger> log) {
  return std::make_unique<MasterMenusModule>(database, std::move(log));
}

}  // namespace master_menus
