#include "core/file_names.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf8_text.h"
#include "export/export_names.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

// The table the page's tests read as well: rename and export clean a name
// alike, and the page refuses a name in the words the back end uses.
Json name_rules() {
  return Json::parse(testing::read_file(std::filesystem::path(TARNFELD_SOURCE_DIR) / "tests/fixtures/name_rules.json"));
}

TEST(NameRules, ExportAndRenameCleanANameAlike) {
  for (const Json& c : name_rules()["clean"]) {
    std::string piece = c[0], cleaned = c[1];
    EXPECT_EQ(clean_name_part(piece), cleaned) << piece;
    // The export takes a blank piece for no part at all; any other piece
    // that holds no separator is one part, cleaned the same way.
    if (!is_blank(piece) && piece.find_first_of("/\\") == std::string::npos) {
      EXPECT_EQ(target_parts(piece), std::vector<std::string>{cleaned}) << piece;
    }
  }
}

TEST(NameRules, RefusesControlCharactersAndOverlongNamesInTheUsersWords) {
  for (const Json& c : name_rules()["problems"]) {
    std::string name = c[0];
    std::optional<std::string> expected;
    if (!c[1].is_null()) expected = c[1].get<std::string>();
    EXPECT_EQ(file_name_problem(name), expected) << name;
  }
}

TEST(NameRules, ACleanedNameIsNeverRefused) {
  for (const Json& c : name_rules()["clean"]) {
    std::string cleaned = clean_name_part(c[0].get<std::string>());
    EXPECT_EQ(file_name_problem(cleaned + ".jpg.xmp"), std::nullopt) << cleaned;
  }
}

}  // namespace
}  // namespace tarnfeld
