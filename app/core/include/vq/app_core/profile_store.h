#pragma once
// The profile store: the rows of the table profiles that belong to one user id, read through the
// strict stored reader and written in the stored form of profile_data.h. Every operation except
// adopt_local_data sees only the given user's rows; another user's profile id behaves as one that
// does not exist. Operations run on the caller's thread while the caller holds the library's
// connection lock; those of several statements (seed, delete, adopt) run inside a savepoint so a
// failure leaves nothing half done.
// Failures: "profile not found", "the last profile cannot be deleted", "stored profile is invalid",
// the title and validate_profile texts, "database error ({})".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/profile_data.h"
#include "vq/base/clock.h"
#include "vq/base/result.h"

struct sqlite3;

namespace vq::app {

// The three default profiles' settings, for names[0], names[1] and names[2] of seed_profiles.
std::array<ProfileData, 3> default_profiles();

Result<StoredProfile> get_profile(sqlite3* db, std::string_view user_id, int64_t id);
// Ascending id; the first unreadable row fails the whole list.
Result<std::vector<StoredProfile>> list_profiles(sqlite3* db, std::string_view user_id);
// The new row id. The name is checked as a script title (validate_title), then the data (stored
// with normalised accelerators).
Result<int64_t> create_profile(sqlite3* db, std::string_view user_id, std::string_view name,
                               const ProfileData& data, const Clock& clock = system_clock());
// Checks the data with validate_profile (before looking for the row), then replaces the row's data.
Result<void> update_profile(sqlite3* db, std::string_view user_id, int64_t id, const ProfileData& data);
Result<void> rename_profile(sqlite3* db, std::string_view user_id, int64_t id, std::string_view name);
// Refused while the user has fewer than two profiles, whatever the id. Clears the user's
// activeProfile when it named the deleted profile, so no preference points at a missing row.
Result<void> delete_profile(sqlite3* db, std::string_view user_id, int64_t id);
// A copy named "{trimmed prefix} {name}", or the source's name when that breaks the name rule.
Result<int64_t> duplicate_profile(sqlite3* db, std::string_view user_id, int64_t id, std::string_view prefix,
                                  const Clock& clock = system_clock());
// False when the user already has a profile; otherwise creates the three default profiles under
// the three names and answers true. All three or none are created.
Result<bool> seed_profiles(sqlite3* db, std::string_view user_id, const std::array<std::string, 3>& names,
                           const Clock& clock = system_clock());
// For a newly signed-in user (nothing for "local"): the profiles of "local" move to the user, the
// preferences of "local" are copied when the user has none, and an activeProfile that names none of
// the user's profiles is cleared. All of it or nothing.
Result<void> adopt_local_data(sqlite3* db, std::string_view user_id);

}  // namespace vq::app
