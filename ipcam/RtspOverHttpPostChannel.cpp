/*
 * Carries queued texts to the camera in the body of one POST that stays open. Send queues a text
 * and resumes the upload; libcurl then pulls the bytes through Read, which pauses when the queue
 * is empty. Read also keeps a copy of what it handed over, and Seek puts that copy back at the
 * head of the queue when the body must be sent again. A failure reported to OnError is final for
 * the object.
 */
#include "ipcam/RtspOverHttpPostChannel.h"

#include <cstdio>
#include <cstring>

namespace ipcam {

CRtspOverHttpPostChannel::CRtspOverHttpPostChannel(std::string url, std::unique_ptr<IHttpChannel> channel,
                                                   int authMethod, ResponseFunction response,
                                                   PrepareFunction prepare, FailureFunction failure)
    : m_url(std::move(url)),
      m_channel(std::move(channel)),
      m_response(std::move(response)),
      m_authMethod(authMethod),
      m_prepare(std::move(prepare)),
      m_failure(std::move(failure))
{
}

CRtspOverHttpPostChannel::~CRtspOverHttpPostChannel()
{
    // The channel's callbacks and the post data hold a raw this, so the transfer is cancelled
    // before the queue and the replay copy are destroyed.
    if (m_channel) m_channel->Cancel();
}

void CRtspOverHttpPostChannel::Send(std::string text)
{
    if (m_failed) return;
    // m_postData doubles as the "started" mark and is not reset, so the request is sent once per
    // object.
    if (!m_postData) {
        m_postData = m_channel->CreatePostData();
        m_postData->SetReader(&ReadCallback, this);
        m_postData->SetSeeker(&SeekCallback, this);
        std::shared_ptr<IPostData> data = m_postData;
        m_channel->SendRequest(
            m_url, kConnectTimeoutSeconds, 0, [this, data](void* easy) { Prepare(easy, data); },
            [this](const char* line, unsigned length) { OnHeaderLine(line, length); }, nullptr,
            [this](unsigned short code, const char* text, unsigned length) { return OnError(code, text, length); });
    }
    m_pending.push_back(std::move(text));
    m_channel->Resume();
}

void CRtspOverHttpPostChannel::Prepare(void* easyHandle, const std::shared_ptr<IPostData>& data)
{
    if (m_prepare) m_prepare(easyHandle, data);
    // libcurl calls the read callback only while CURLOPT_POSTFIELDS is null. Clearing it after
    // m_prepare also undoes a value set there.
    curl_easy_setopt(easyHandle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    PrepareStreamingPost(easyHandle, data);
}

size_t CRtspOverHttpPostChannel::Read(char* buffer, size_t size, size_t count)
{
    // Returning 0 would tell libcurl that the body is complete; pausing keeps the POST open until
    // Send resumes it.
    if (m_pending.empty()) return CURL_READFUNC_PAUSE;
    const size_t room = size * count;
    size_t copied = 0;
    // Whole texts and pieces of them, oldest first, as much as libcurl asked for.
    while (copied < room && !m_pending.empty()) {
        const std::string& front = m_pending.front();
        // With texts of 10 and 5 bytes and room for 12, this copies 10 and then 2, leaving
        // m_offset at 2; the next call copies the other 3.
        const size_t n = std::min(room - copied, front.size() - m_offset);
        std::memcpy(buffer + copied, front.data() + m_offset, n);
        copied += n;
        if (m_offset + n == front.size()) {
            m_pending.pop_front();
            m_offset = 0;
        } else {
            m_offset += static_cast<uint32_t>(n);
        }
    }
    if (!m_replayLost) {
        // The copy is all or nothing, because a body without its beginning cannot be replayed.
        // Once it would pass the limit it is given up for good, and Seek refuses from then on.
        if (m_replay.size() + copied <= kReplayLimit) {
            m_replay.append(buffer, copied);
        } else {
            m_replayLost = true;
            std::string().swap(m_replay);
        }
    }
    return copied;
}

int CRtspOverHttpPostChannel::Seek(curl_off_t offset, int origin)
{
    // libcurl seeks only to rewind the body to its start before sending the request again.
    if (offset != 0 || origin != SEEK_SET || m_replayLost) return CURL_SEEKFUNC_CANTSEEK;
    if (m_replay.empty()) return CURL_SEEKFUNC_OK;
    if (m_offset != 0) {
        // The sent part of the front text is also in m_replay and would go out twice if it stayed.
        // After 4 of 10 bytes, the 4 replayed bytes go in front of the remaining 6.
        m_pending.front().erase(0, m_offset);
        m_offset = 0;
    }
    m_pending.push_front(std::move(m_replay));
    // A moved-from string has no guaranteed content; it must be empty so that Read records the
    // repeated bytes afresh.
    m_replay.clear();
    return CURL_SEEKFUNC_OK;
}

void CRtspOverHttpPostChannel::OnHeaderLine(const char* line, unsigned length)
{
    if (m_response) m_response(line, length);
}

bool CRtspOverHttpPostChannel::OnError(unsigned short code, const char* text, unsigned length)
{
    m_pending.clear();
    m_offset = 0;
    // Set before m_failure runs, so a Send made from inside that function is dropped.
    m_failed = true;
    if (m_failure) m_failure(code, std::string(text ? text : "", text ? length : 0));
    return false;
}

size_t CRtspOverHttpPostChannel::ReadCallback(char* buffer, size_t size, size_t count, void* user)
{
    return static_cast<CRtspOverHttpPostChannel*>(user)->Read(buffer, size, count);
}

int CRtspOverHttpPostChannel::SeekCallback(void* user, curl_off_t offset, int origin)
{
    return static_cast<CRtspOverHttpPostChannel*>(user)->Seek(offset, origin);
}

std::unique_ptr<CRtspOverHttpPostChannel> CreateRtspOverHttpPostChannel(
    const std::string& url, const SHttpCredentials& credentials, int authMethod,
    CRtspOverHttpPostChannel::ResponseFunction response, CRtspOverHttpPostChannel::PrepareFunction prepare,
    CRtspOverHttpPostChannel::FailureFunction failure, bool verifyTls, const SHttpChannelServices& services)
{
    return std::make_unique<CRtspOverHttpPostChannel>(
        url, CreateHttpChannel("CurlContinuousEx", credentials, authMethod, "", verifyTls, services), authMethod,
        std::move(response), std::move(prepare), std::move(failure));
}

}  // namespace ipcam
