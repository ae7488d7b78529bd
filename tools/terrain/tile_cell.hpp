#pragma once
// The tiles the converter writes are the scenery's tiles.

#include "keelson/scene/landdb/tile_index.hpp"

namespace vanesim::terrain {

using keelson::tileSpan;
using TileCell = keelson::TileIndex;

} // namespace vanesim::terrain
