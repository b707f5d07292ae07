// What the main frame's panel host reads of the program's pictures; the
// application object provides them.
#pragma once

namespace ox {

class CSplitPicture;
class INetLiveSource;

// The picture of a split; null without an application and while the
// decompression thread stops.
CSplitPicture* GetSplitPicture(int split);
// The network live source the decompression thread holds (the null source
// until the program has one); null without an application.
INetLiveSource* GetNetStreamBackEnd();

} // namespace ox
