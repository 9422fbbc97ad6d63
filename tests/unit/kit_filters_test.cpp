// The kit's number filter that reads only numbers from a least value up to what the column holds:
// which query texts narrow a list, and to what.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "app/database/entity/approval_workflow_steps.hpp"
#include "app/module/kit/kit.hpp"

namespace {

using Step = db::ApprovalWorkflowSteps;

// The value the filter compares the column with, or nullopt when the text sets no filter.
std::optional<std::string> Narrowed(const kit::Filter<Step>& filter, const std::string& text) {
  db::Where<Step> where;
  filter.apply(where, text);
  db::Params params;
  where.Sql(db::approval_workflow_steps_table, params);
  if (params.empty()) return std::nullopt;
  EXPECT_EQ(params.size(), 1u) << text;
  return params.front();
}

TEST(NumberAtLeast, ReadsOnlyNumbersFromItsLeastValueWithinTheColumn) {
  struct Case {
    std::string text;
    int64_t least;
    bool signed_text;
    std::optional<std::string> compared;
  } cases[] = {
      {"5", 1, true, "5"},
      {"+5", 1, true, "5"},
      {"+5", 1, false, std::nullopt},  // no sign where ids are read as unsigned
      {"-5", INT64_MIN, false, std::nullopt},
      {"0", 1, true, std::nullopt},  // 0 means any
      {"0", 0, true, "0"},
      {"-1", 0, true, std::nullopt},
      {"-1", INT64_MIN, true, "-1"},
      {"-2147483648", INT64_MIN, true, "-2147483648"},
      {"-2147483649", INT64_MIN, true, std::nullopt},  // beyond the column: no filter, never wrapped
      {"2147483647", 1, false, "2147483647"},
      {"2147483648", 1, false, std::nullopt},
      {"99999999999999999999", 1, true, std::nullopt},
      {"5x", 1, true, std::nullopt},
      {" 5", 1, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto filter = kit::number_at_least("workflowId", &Step::workflow_id, c.least, c.signed_text);
    EXPECT_EQ(Narrowed(filter, c.text), c.compared) << c.text << " from " << c.least;
  }
}

}  // namespace
