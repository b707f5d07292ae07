// Registers the compiled-in skin pictures as resources of type "SKINS" with
// their numeric ids. Safe to call more than once.
#pragma once

namespace ox {

void RegisterSkinResources();

} // namespace ox
