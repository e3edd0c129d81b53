/*
 * Holds an ordered list of requests that an attached runner sends one at a time. Next copies out
 * the entry at m_index and sets m_taken; OnReply or OnError clears that mark and moves the index
 * on, leaves it for a repeat or resets it to the start. Once no entries are left, a scheduled task
 * tells the runner and then calls the completion. Attach must come first, since it supplies the
 * scheduler.
 */
#include "ipcam/RequestList.h"

#include <stdexcept>

#include "ipcam/DelayedExecution.h"
#include "ipcam/DeviceHttpChannel.h"

namespace ipcam {

std::shared_ptr<CRequestList> CRequestList::Create(ListCompletion completion)
{
    // Next and CompleteIfDone use shared_from_this, which needs a list owned by a shared_ptr.
    return std::shared_ptr<CRequestList>(new CRequestList(std::move(completion)));
}

CRequestList::CRequestList(ListCompletion completion) : m_completion(std::move(completion)) {}

void CRequestList::AddGet(const char* path, bool continueFlag, ReplyHandler reply, int position,
                          RequestErrorHandler error)
{
    Add({path ? path : "", continueFlag, &PrepareGet, std::move(reply), std::move(error), nullptr}, position);
}

void CRequestList::AddPut(const char* path, bool continueFlag, ReplyHandler reply,
                          std::shared_ptr<IPutData> body, int position)
{
    PrepareFunction setup = [body](void* easy) { PreparePut(easy, body); };
    Add({path ? path : "", continueFlag, std::move(setup), std::move(reply), nullptr, body}, position);
}

void CRequestList::AddDelete(const char* path, bool continueFlag, ReplyHandler reply, int position)
{
    Add({path ? path : "", continueFlag, &PrepareDelete, std::move(reply), nullptr, nullptr}, position);
}

void CRequestList::AddPost(const char* path, bool continueFlag, ReplyHandler reply,
                           std::shared_ptr<SPostHeadersAndBody> body, int position, RequestErrorHandler error)
{
    // PreparePost does not copy the body, so the function keeps its own reference to the record.
    PrepareFunction setup = [body](void* easy) { PreparePost(easy, body); };
    Add({path ? path : "", continueFlag, std::move(setup), std::move(reply), std::move(error), body},
        position);
}

void CRequestList::Add(Entry entry, int position)
{
    // The entry at the current index may be in flight: its reply must still find it there.
    if (position == kListFront) {
        m_entries.push_front(std::move(entry));
        // Keeps the index on the same entry, for example from 2 to 3. The new entry then lies
        // behind it and is sent only if a failure restarts the list.
        if (m_index > 0 || m_taken) ++m_index;
    } else if (position == kListCurrent) {
        // With entry 1 in flight the new one goes to place 2, right after it. The bound covers an
        // index already past the end.
        const size_t at = std::min<size_t>(m_index + (m_taken ? 1 : 0), m_entries.size());
        m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    } else {
        m_entries.push_back(std::move(entry));
    }

    // A request added after the last one was handled, while the completion still waits, is sent:
    // the completion runs after it instead.
    if (m_completionTimer >= 0 && HasEntriesLeft()) {
        CancelCompletion();
        if (m_runner) m_runner->Resume(*this);
    }
}

void CRequestList::Next(SRequestInFlight& request)
{
    if (m_index >= m_entries.size()) throw std::out_of_range("request list has no entry to run");
    const Entry& entry = m_entries[m_index];
    // The callbacks own a reference, so the list lives as long as the request holds them.
    std::shared_ptr<CRequestList> self = shared_from_this();
    // Copied rather than moved, because a failure may cause the same entry to be sent again.
    request.path = entry.path;
    request.setup = entry.setup;
    request.reply = [self](const char* data, unsigned size) { return self->OnReply(data, size); };
    request.error = [self](unsigned short status, const char* data, unsigned size) {
        return self->OnError(status, data, size);
    };
    m_taken = true;
}

bool CRequestList::OnReply(const char* data, unsigned size)
{
    m_taken = false;
    if (m_index >= m_entries.size()) return false;
    // The handler may add entries, so it is copied out and the index advanced before it runs; an
    // entry it adds with kListCurrent is then the next to go.
    ReplyHandler handler = m_entries[m_index].reply;
    ++m_index;
    bool result = false;
    try {
        result = handler ? handler(data, size) : false;
    } catch (...) {
        // The entry counts as handled even when its handler throws; without this call a list
        // ending here would never complete.
        CompleteIfDone("http channel request list on error 1");
        throw;
    }
    CompleteIfDone("http channel request list on error 1");
    return result;
}

// Returns true when this entry or the whole list is to be sent again, and false when the entry is
// skipped.
bool CRequestList::OnError(unsigned short status, const char* data, unsigned size)
{
    m_taken = false;
    if (m_index >= m_entries.size()) return false;
    RequestErrorHandler handler = m_entries[m_index].error;
    const bool skipOnFailure = m_entries[m_index].continueFlag != 0;
    if (handler) {
        // A handler that returns false has decided: retry left true repeats this entry, and false
        // skips it. Returning true leaves the choice to continueFlag.
        bool retry = true;
        if (!handler(retry, status, data, size)) {
            if (retry) return true;
            Skip("http channel request list on error 3");
            return false;
        }
    }
    if (!skipOnFailure) {
        // Without the flag the whole list starts over: a failure of the third entry sends the
        // first two again.
        m_index = 0;
        return true;
    }
    Skip("http channel request list on error 2");
    return false;
}

void CRequestList::Skip(const char* refusal)
{
    ++m_index;
    CompleteIfDone(refusal);
}

void CRequestList::CompleteIfDone(const char* refusal)
{
    // A waiting completion is not queued twice, and before Attach there is no scheduler to queue
    // it on.
    if (HasEntriesLeft() || m_completionTimer >= 0 || !m_scheduler) return;
    std::shared_ptr<CRequestList> self = shared_from_this();
    m_completionTimer = m_scheduler->ScheduleIn(0, [self] { self->Complete(true); });
    if (m_completionTimer < 1) {
        m_completionTimer = -1;
        throw ScheduledTaskLimitReached(refusal);
    }
}

void CRequestList::Complete(bool ok)
{
    // Cleared first, so that Add, if called from the callbacks below, does not take the completion
    // for one still waiting.
    m_completionTimer = -1;
    if (m_runner) m_runner->OnListComplete(*this);
    // The completion may drop the last outside reference; the caller's task holds this list.
    if (m_completion) m_completion(ok);
}

void CRequestList::CancelCompletion()
{
    if (m_completionTimer < 0) return;
    const int id = m_completionTimer;
    m_completionTimer = -1;
    if (m_scheduler) m_scheduler->Cancel(id);
}

void CRequestList::Attach(CDeviceHttpChannel* runner, IDelayedExecution& scheduler)
{
    // Must precede the change of m_scheduler, because the pending task belongs to the old one.
    CancelCompletion();
    m_runner = runner;
    m_scheduler = &scheduler;
    m_index = 0;
    m_taken = false;
}

void CRequestList::Detach(CDeviceHttpChannel* runner)
{
    // A late call from an earlier runner must not disconnect the one attached since.
    if (m_runner != runner) return;
    CancelCompletion();
    m_runner = nullptr;
    m_taken = false;
}

}  // namespace ipcam
