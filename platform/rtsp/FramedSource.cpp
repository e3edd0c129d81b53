/*
 * Delivers pieces one request at a time through callbacks, turning what would be recursion into a
 * loop. A request stores its buffer and callbacks and calls doGetNextFrame, and the source answers
 * through afterGetting, now or later. If the callback asks again, the request is only recorded and
 * the running loop serves it, so the stack stays flat however many pieces are at hand.
 */
#include "platform/rtsp/FramedSource.h"

FramedSource::FramedSource(UsageEnvironment& env) : Medium(env), alive_(std::make_shared<bool>(true)) {}

FramedSource::~FramedSource()
{
    *alive_ = false;
}

void FramedSource::getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                                void* afterGettingClientData, onCloseFunc* onCloseFunc,
                                void* onCloseClientData)
{
    if (fIsCurrentlyAwaitingData) return;  // one request at a time
    fTo = to;
    fMaxSize = maxSize;
    fFrameSize = 0;
    fNumTruncatedBytes = 0;
    fDurationInMicroseconds = 0;
    fAbsoluteTime = timeval{};
    fFrameFlags = 0;
    // This also happens for a request made inside the callback, so a caller must fetch the lent
    // pointer before asking again.
    fLent = nullptr;
    fAfterGettingFunc = afterGettingFunc;
    fAfterGettingClientData = afterGettingClientData;
    fOnCloseFunc = onCloseFunc;
    fOnCloseClientData = onCloseClientData;
    fIsCurrentlyAwaitingData = true;
    // Asked again from inside the after-getting function: the loop in afterGetting goes on.
    if (inAfterGetting_) return;
    doGetNextFrame();
}

void FramedSource::afterGetting(FramedSource* source)
{
    // A completion that arrives after stopGettingFrames or a closure is dropped here.
    if (!source || !source->fIsCurrentlyAwaitingData) return;
    if (source->inAfterGetting_) {
        // Reached from doGetNextFrame inside the loop below: the loop delivers it.
        source->pieceReady_ = true;
        return;
    }
    // The local copy keeps the flag readable after the callback has deleted the source.
    std::shared_ptr<bool> alive = source->alive_;
    source->inAfterGetting_ = true;
    for (;;) {
        source->fIsCurrentlyAwaitingData = false;
        if (source->fAfterGettingFunc) {
            source->fAfterGettingFunc(source->fAfterGettingClientData, source->fFrameSize,
                                      source->fNumTruncatedBytes, source->fPresentationTime,
                                      source->fDurationInMicroseconds, source->fAbsoluteTime,
                                      source->fFrameFlags);
        }
        if (!*alive) return;  // closed from inside the callback
        if (!source->fIsCurrentlyAwaitingData) break;
        source->pieceReady_ = false;
        source->doGetNextFrame();
        if (!*alive) return;
        // The request stays open, and a later afterGetting call starts a new loop for it.
        if (!source->pieceReady_) break;  // nothing at hand: delivered when data arrives
    }
    source->inAfterGetting_ = false;
}

void FramedSource::handleClosure()
{
    // Cleared first, because the on-close function may start a new request or delete the source;
    // no member is touched after it.
    fIsCurrentlyAwaitingData = false;
    if (fOnCloseFunc) fOnCloseFunc(fOnCloseClientData);
}

void FramedSource::stopGettingFrames()
{
    fIsCurrentlyAwaitingData = false;
    doStopGettingFrames();
}
