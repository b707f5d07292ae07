// What the main frame's panel host reads of the program's pictures: the
// application object installs their source while it lives.
#pragma once

namespace ox {

class CSplitPicture;
class INetLiveSource;

class IProgramPictures {
public:
    virtual ~IProgramPictures() = default;
    // The picture of a split; null while the decompression thread stops.
    virtual CSplitPicture* splitPicture(int split) = 0;
    // The network live source the decompression thread holds (the null
    // source until the program has one).
    virtual INetLiveSource* netStreamBackEnd() = 0;
};

// The installed source, or null when there is none. GUI thread.
IProgramPictures* programPictures();
void setProgramPictures(IProgramPictures* pictures);

// The picture of a split through the installed source; null without one.
CSplitPicture* GetSplitPicture(int split);
// The network live source through the installed source; null without one.
INetLiveSource* GetNetStreamBackEnd();

} // namespace ox
