/*
 * Keeps one unowned pointer to the installed picture source and forwards both lookups to it,
 * answering null while no source is installed.
 */
#include "app/frame/ProgramPictures.h"

namespace ox {

namespace {

IProgramPictures* g_pictures = nullptr;

} // namespace

IProgramPictures* programPictures()
{
    return g_pictures;
}

void setProgramPictures(IProgramPictures* pictures)
{
    g_pictures = pictures;
}

CSplitPicture* GetSplitPicture(int split)
{
    return g_pictures ? g_pictures->splitPicture(split) : nullptr;
}

INetLiveSource* GetNetStreamBackEnd()
{
    return g_pictures ? g_pictures->netStreamBackEnd() : nullptr;
}

} // namespace ox
