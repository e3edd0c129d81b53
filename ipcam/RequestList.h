// An ordered list of camera CGI requests, each with its reply and error handlers, and one
// completion for the whole list. A request runner (CDeviceHttpChannel) sends them in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ipcam/HttpChannel.h"

namespace ipcam {

class CDeviceHttpChannel;
class IDelayedExecution;

using ReplyHandler = std::function<bool(const char* data, unsigned size)>;
// retry is true on entry. Returning true leaves the decision to the entry's continue flag;
// returning false retries the request while retry stays true and skips it when cleared.
using RequestErrorHandler =
    std::function<bool(bool& retry, unsigned short status, const char* data, unsigned size)>;
using ListCompletion = std::function<void(bool ok)>;

// Where AddGet and the others put an entry.
enum ListPosition : int {
    kListFront = 0,    // first
    kListAppend = 1,   // last (any value but 0 and 2)
    kListCurrent = 2,  // before the entry that runs next
};

// The request a runner is sending: its reply and error functions are the list's wrappers.
struct SRequestInFlight {
    std::string path;
    PrepareFunction setup;
    ReplyHandler reply;
    ErrorCallback error;  // true: send again (the same request, or the list's first after a restart)

    void Clear() { *this = SRequestInFlight(); }
    bool Empty() const { return !reply && !error; }
};

class CRequestList : public std::enable_shared_from_this<CRequestList> {
public:
    static std::shared_ptr<CRequestList> Create(ListCompletion completion);
    CRequestList(const CRequestList&) = delete;
    CRequestList& operator=(const CRequestList&) = delete;

    // continueFlag: on a failure that the error handler leaves to it, true skips the request
    // and false starts the list again from its first request.
    void AddGet(const char* path, bool continueFlag, ReplyHandler reply, int position = kListAppend,
                RequestErrorHandler error = {});
    void AddPut(const char* path, bool continueFlag, ReplyHandler reply, std::shared_ptr<IPutData> body,
                int position = kListAppend);
    void AddDelete(const char* path, bool continueFlag, ReplyHandler reply, int position = kListAppend);
    void AddPost(const char* path, bool continueFlag, ReplyHandler reply,
                 std::shared_ptr<SPostHeadersAndBody> body, int position = kListAppend,
                 RequestErrorHandler error = {});

    // Copies the entry at the current index into the request; std::out_of_range past the end.
    void Next(SRequestInFlight& request);
    // The scheduled end of the list: clears the runner's busy flag, then calls the completion.
    void Complete(bool ok);
    // Cancels a scheduled completion; the completion function is not called for it.
    void CancelCompletion();

    size_t Size() const { return m_entries.size(); }
    uint32_t CurrentIndex() const { return m_index; }
    bool HasEntriesLeft() const { return m_index < m_entries.size(); }
    bool CompletionScheduled() const { return m_completionTimer >= 0; }

private:
    friend class CDeviceHttpChannel;

    struct Entry {
        std::string path;
        int32_t continueFlag;
        PrepareFunction setup;
        ReplyHandler reply;
        RequestErrorHandler error;
        std::shared_ptr<void> keepAlive;  // the body object of a PUT or POST
    };

    explicit CRequestList(ListCompletion completion);

    void Add(Entry entry, int position);
    bool OnReply(const char* data, unsigned size);
    bool OnError(unsigned short status, const char* data, unsigned size);
    void Skip(const char* refusal);
    // Schedules Complete(true) once every entry has been handled.
    void CompleteIfDone(const char* refusal);

    // Called by the runner that takes or lets go of the list.
    void Attach(CDeviceHttpChannel* runner, IDelayedExecution& scheduler);
    void Detach(CDeviceHttpChannel* runner);

    CDeviceHttpChannel* m_runner = nullptr;
    ListCompletion m_completion;
    std::deque<Entry> m_entries;
    uint32_t m_index = 0;
    int32_t m_completionTimer = -1;
    IDelayedExecution* m_scheduler = nullptr;
    // The entry at the current index has been handed to the runner and is not yet answered.
    bool m_taken = false;
};

}  // namespace ipcam
