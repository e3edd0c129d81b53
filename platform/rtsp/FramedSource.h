// A source of pieces (NAL units, images, audio frames) read one per getNextFrame call into the
// caller's buffer. A piece larger than the buffer is cut and the rest counted as truncated.
#pragma once

#include <sys/time.h>

#include <memory>

#include "platform/rtsp/FrameFlags.h"
#include "platform/rtsp/Medium.h"

class FramedSource : public Medium {
public:
    using afterGettingFunc = void(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  timeval presentationTime, unsigned durationInMicroseconds,
                                  timeval absoluteTime, ext::FrameFlags flags);
    using onCloseFunc = void(void* clientData);

    // Asks for the next piece. The after-getting function runs once per call, never from inside
    // this call when the piece is already at hand and the caller asks again from its callback:
    // delivery is a loop, so a caller that reads on from its callback does not recurse.
    void getNextFrame(unsigned char* to, unsigned maxSize, afterGettingFunc* afterGettingFunc,
                      void* afterGettingClientData, onCloseFunc* onCloseFunc, void* onCloseClientData);
    void stopGettingFrames();
    bool isCurrentlyAwaitingData() const { return fIsCurrentlyAwaitingData; }

    // Asks the source to lend its pieces instead of copying them into the caller's buffer. A
    // source that does so leaves the buffer untouched and offers the piece at lentFrame() until
    // the after-getting function returns; others ignore the request (lentFrame() stays null).
    void setLending(bool lending) { lending_ = lending; }
    const unsigned char* lentFrame() const { return fLent; }

    // Completes the current request with the fields below (fFrameSize and the others).
    static void afterGetting(FramedSource* source);
    // Ends reading: runs the on-close function of the current request.
    void handleClosure();

protected:
    explicit FramedSource(UsageEnvironment& env);
    ~FramedSource() override;

    // Called by getNextFrame: deliver now with afterGetting, or later once data has arrived.
    virtual void doGetNextFrame() = 0;
    virtual void doStopGettingFrames() {}

    unsigned char* fTo = nullptr;
    unsigned fMaxSize = 0;
    unsigned fFrameSize = 0;
    unsigned fNumTruncatedBytes = 0;
    timeval fPresentationTime{};
    unsigned fDurationInMicroseconds = 0;
    timeval fAbsoluteTime{};
    ext::FrameFlags fFrameFlags = 0;
    const unsigned char* fLent = nullptr;  // the piece lent by the source, when lending
    bool lending() const { return lending_; }

    // False once the source has been deleted; lets a delivery loop notice a close from inside
    // the caller's callback.
    std::shared_ptr<bool> aliveToken() const { return alive_; }

private:
    afterGettingFunc* fAfterGettingFunc = nullptr;
    void* fAfterGettingClientData = nullptr;
    onCloseFunc* fOnCloseFunc = nullptr;
    void* fOnCloseClientData = nullptr;
    bool fIsCurrentlyAwaitingData = false;
    bool lending_ = false;
    bool inAfterGetting_ = false;
    bool pieceReady_ = false;
    std::shared_ptr<bool> alive_;
};
