#include "marks/save_states.h"

#include "db/db.h"

namespace tarnfeld {

Reply save_states_command(CommandContext& ctx, const Json& args) {
  auto it = args.find("states");
  if (it == args.end()) return Reply::failure(missing_key("save_states", "states"));
  // One element that does not read refuses the whole batch: nothing of it
  // is stored, not even the elements before it.
  Result<std::vector<PhotoState>> states = read_photo_states(*it);
  if (!states) return Reply::failure(invalid_args("states", "save_states", states.error()));
  Status stored = store_states(ctx.db, *states);
  if (!stored) return Reply::failure(stored.error());
  return Reply::null_success();
}

}  // namespace tarnfeld
