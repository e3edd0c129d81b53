/*
 * Builds request bodies and header lists and sets them on a libcurl easy handle, with one Prepare
 * function for each kind of request. libcurl keeps raw pointers to the header lists, the post body
 * and the read and seek data, so the objects behind them must outlive the transfer. Options also
 * persist on a handle between transfers, which is why several functions clear what an earlier
 * request may have set.
 */
#include "ipcam/CurlRequestBodies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ipcam {

void CCurlHeaderList::Assign(const std::vector<std::string>& lines)
{
    if (lines.empty()) return;
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        // Append copies the text and returns the list's head, or null on failure with the list
        // unchanged. The partial list is then freed here, and the old one stays in use because it
        // is replaced only after the loop.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = grown;
    }
    curl_slist_free_all(m_list);
    m_list = list;
}

// Copies the next part of the body and advances the position; returning 0 tells libcurl the body
// has ended. A 10-byte body read through a 4-byte buffer gives 4, 4, 2 and then 0.
size_t CCurlPutData::Read(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* self = static_cast<CCurlPutData*>(userdata);
    if (self->m_position >= self->m_body.size()) return 0;
    size_t n = std::min(size * count, self->m_body.size() - self->m_position);
    std::memcpy(buffer, self->m_body.data() + self->m_position, n);
    self->m_position += static_cast<uint32_t>(n);
    return n;
}

// libcurl rewinds the body when it must send it again (an authentication challenge, a redirect).
int CCurlPutData::Seek(void* userdata, curl_off_t offset, int origin)
{
    auto* self = static_cast<CCurlPutData*>(userdata);
    // Only offsets from the start are supported. An offset equal to the body size is valid and
    // makes the next Read return 0.
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > self->m_body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    self->m_position = static_cast<uint32_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// With no lines the previous libcurl list stays in place, though the size is still replaced.
void CCurlPostData::SetHeaders(const std::vector<std::string>& lines, unsigned size)
{
    m_lines = lines;
    m_size = size;
    m_list.Assign(lines);
}

void CCurlPostData::SetReader(curl_read_callback read, void* user)
{
    m_read = read;
    // The reader and the seeker share this one pointer, so whichever setter runs last decides it
    // for both.
    m_user = user;
}

void CCurlPostData::SetSeeker(curl_seek_callback seek, void* user)
{
    m_seek = seek;
    m_user = user;
}

void CCurlHttpHeaders::Apply()
{
    // The lock keeps the handle alive during the call.
    if (std::shared_ptr<CURL> easy = m_easy.lock()) curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, m_list.Get());
}

void PrepareGet(void* easyHandle)
{
    curl_easy_setopt(easyHandle, CURLOPT_UPLOAD, 0L);
    // A null custom request restores libcurl's own method name, so a DELETE sent earlier on this
    // handle does not carry over.
    curl_easy_setopt(easyHandle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    curl_easy_setopt(easyHandle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easyHandle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
}

void PrepareDelete(void* easyHandle)
{
    curl_easy_setopt(easyHandle, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easyHandle, CURLOPT_HTTPGET, 0L);
    // This changes only the method word that is sent, which is why upload is switched off
    // separately.
    curl_easy_setopt(easyHandle, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(easyHandle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
}

void PreparePut(void* easyHandle, const std::shared_ptr<IPutData>& data)
{
    auto* put = dynamic_cast<CCurlPutData*>(data.get());
    // A body object of another type, or null, leaves the handle as it was.
    if (!put) return;
    curl_easy_setopt(easyHandle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    curl_easy_setopt(easyHandle, CURLOPT_HTTPGET, 0L);
    curl_easy_setopt(easyHandle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easyHandle, CURLOPT_INFILESIZE, static_cast<long>(put->Body().size()));
    curl_easy_setopt(easyHandle, CURLOPT_READDATA, put);
    curl_easy_setopt(easyHandle, CURLOPT_READFUNCTION, &CCurlPutData::Read);
    curl_easy_setopt(easyHandle, CURLOPT_SEEKDATA, put);
    curl_easy_setopt(easyHandle, CURLOPT_SEEKFUNCTION, &CCurlPutData::Seek);
    if (put->Headers()) curl_easy_setopt(easyHandle, CURLOPT_HTTPHEADER, put->Headers());
}

void PreparePost(void* easyHandle, const std::shared_ptr<SPostHeadersAndBody>& record)
{
    if (!record) return;
    // Setting the fields also turns the request into a POST. libcurl does not copy the text, so
    // the record's body must stay unchanged until the transfer ends.
    curl_easy_setopt(easyHandle, CURLOPT_POSTFIELDS, record->body.c_str());
    if (record->headers) record->headers->Apply();
}

void PrepareStreamingPost(void* easyHandle, const std::shared_ptr<IPostData>& data)
{
    auto* post = dynamic_cast<CCurlPostData*>(data.get());
    if (!post) return;
    curl_easy_setopt(easyHandle, CURLOPT_POST, 1L);
    curl_easy_setopt(easyHandle, CURLOPT_READFUNCTION, post->Reader());
    curl_easy_setopt(easyHandle, CURLOPT_READDATA, post->User());
    if (post->Seeker()) {
        curl_easy_setopt(easyHandle, CURLOPT_SEEKFUNCTION, post->Seeker());
        curl_easy_setopt(easyHandle, CURLOPT_SEEKDATA, post->User());
    }
    // Size 0 stands for no stated length, so the option is not set.
    if (post->Size() != 0)
        curl_easy_setopt(easyHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->Size()));
    if (post->Headers()) curl_easy_setopt(easyHandle, CURLOPT_HTTPHEADER, post->Headers());
}

}  // namespace ipcam
