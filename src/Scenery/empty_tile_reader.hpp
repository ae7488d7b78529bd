#pragma once
// Tiles while no tile reader is installed: until the terrain readers are part of the
// program, the registry answers a tile's name (its index and ".stg") with an empty terrain
// group "terrain <index>", so that tiles count as loaded and the ground queries answer sea
// level there. Installed only when no reader serves ".stg" already; a real reader always
// comes first.
//
// Threads: installed on the main thread; read from the pager's threads.

/// Registers the empty-tile reader with the scene graph's registry unless a reader for
/// ".stg" exists; answers whether it is (now) installed.
bool avInstallEmptyTileReaderIfNeeded();

/// Whether the empty-tile reader serves the tiles (so they carry no ground of their own).
bool avEmptyTileReaderInstalled();
