// Sharpness scoring of one photo: the root of the mean Sobel gradient
// energy of its most detailed tiles, on a grey version of at least 2400
// pixels on its long side. The scores have no unit; the page compares them
// among the frames of one burst.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/command.h"
#include "core/result.h"
#include "pictures/image.h"

namespace tarnfeld {

struct Inner;

// Left, top, right, bottom as fractions of the upright picture.
using SubjectBox = std::array<double, 4>;

// The score of a grey picture (only the tiles whose centres lie in `box`
// when at least four do).
double sharpness_score(const Image& grey, const std::optional<SubjectBox>& box);

// Checks the path against the library, loads the photo at 2400 pixels and
// scores it; with a box, the picture is turned upright first so that the
// box means what the user saw. Fails with "不在已导入的文件夹内" or the
// loader's message.
Result<double> compute_sharpness_blocking(const Inner& inner, const std::string& path,
                                          const std::optional<SubjectBox>& box);

// `sharpness` {path, subject?}: runs the scoring on the blocking pool.
Reply sharpness_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
