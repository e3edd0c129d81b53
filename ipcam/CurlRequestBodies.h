// The libcurl forms of request bodies and header lists.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "ipcam/HttpChannel.h"

namespace ipcam {

// Owns a libcurl string list.
class CCurlHeaderList {
public:
    CCurlHeaderList() = default;
    explicit CCurlHeaderList(const std::vector<std::string>& lines) { Assign(lines); }
    CCurlHeaderList(const CCurlHeaderList&) = delete;
    CCurlHeaderList& operator=(const CCurlHeaderList&) = delete;
    ~CCurlHeaderList() { curl_slist_free_all(m_list); }

    // Builds a new list from the lines in order; an empty vector keeps the list.
    void Assign(const std::vector<std::string>& lines);
    curl_slist* Get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

class CCurlPutData : public IPutData {
public:
    void SetBody(const std::string& body) override { m_body = body; }
    void SetHeaders(const std::vector<std::string>& lines) override { m_headers.Assign(lines); }

    const std::string& Body() const { return m_body; }
    curl_slist* Headers() const { return m_headers.Get(); }

    // libcurl's read and seek callbacks over the body; userdata is the object.
    static size_t Read(char* buffer, size_t size, size_t count, void* userdata);
    static int Seek(void* userdata, curl_off_t offset, int origin);

private:
    std::string m_body;
    uint32_t m_position = 0;
    CCurlHeaderList m_headers;
};

class CCurlPostData : public IPostData {
public:
    void SetHeaders(const std::vector<std::string>& lines, unsigned size) override;
    void SetReader(curl_read_callback read, void* user) override;
    void SetSeeker(curl_seek_callback seek, void* user) override;

    curl_slist* Headers() const { return m_list.Get(); }
    curl_read_callback Reader() const { return m_read; }
    curl_seek_callback Seeker() const { return m_seek; }
    uint32_t Size() const { return m_size; }
    void* User() const { return m_user; }

private:
    std::vector<std::string> m_lines;
    CCurlHeaderList m_list;
    curl_read_callback m_read = nullptr;
    curl_seek_callback m_seek = nullptr;
    uint32_t m_size = 0;
    void* m_user = nullptr;
};

class CCurlHttpHeaders : public IHttpHeaders {
public:
    // The handle is held weakly: once the channel is gone, Apply does nothing.
    CCurlHttpHeaders(std::weak_ptr<CURL> easy, const std::vector<std::string>& lines)
        : m_easy(std::move(easy)), m_list(lines)
    {
    }
    void Apply() override;

private:
    std::weak_ptr<CURL> m_easy;
    CCurlHeaderList m_list;
};

}  // namespace ipcam
