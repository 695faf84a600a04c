// The Wine prefix the host application runs in, and drive-letter paths turned into the Unix files Wine opens for them.
#pragma once

#include <string>

// $WINEPREFIX when set and not empty, else ~/.wine.
std::string WinePrefix();

// A drive-letter path ("C:\Dados\EMPRESA.FDB"; "/" also separates) as the Unix path
// Wine opens for it: the folder that the drive's link <prefix>/dosdevices/<letter>:
// leads to (so that no drive colon is left in the path), then each name
// matched case-insensitively as Wine does, an exact match first; the first name not
// found and those after it are kept as given. "." and ".." are resolved as Windows
// resolves them, never above the drive. Any other path (relative, "C:data", UNC, Unix)
// comes back unchanged. A drive whose link is missing or leads to no folder raises
// Exception naming the drive and the prefix's dosdevices folder.
std::string ResolveDosPath(const std::string& path, const std::string& prefix);

// The same in WinePrefix().
std::string ResolveDosPath(const std::string& path);
