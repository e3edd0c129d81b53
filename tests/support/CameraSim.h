// tools/camera-sim as a test peer: started on 127.0.0.1 with ports chosen at run time, driven
// through its control interface. It stops when its stdin closes.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/HttpTestSupport.h"

namespace camerasim {

// Owns the simulator process through m_peer. The code under test talks to the http and https
// ports, while the test steers and questions the simulator through the control port. Destroying
// the object closes the process's stdin and waits for it to exit.
class CameraSim {
public:
    // The 60000 ms apply to each wait for another byte of the first output line, not to the start
    // as a whole.
    explicit CameraSim(std::vector<std::string> options = {}) : m_peer(Arguments(std::move(options)), 60000)
    {
        http = Field(m_peer.ready, "http");
        https = Field(m_peer.ready, "https");
        control = Field(m_peer.ready, "control");
        // Peer itself does not report a time-out or an early exit: ready is then empty, Field
        // gives -1 and this throws. m_peer is already built, so its destructor still ends the
        // process.
        if (control <= 0) throw std::runtime_error("camera-sim did not start: " + m_peer.ready);
    }

    // A control request; returns the reply body.
    std::string Get(const std::string& path) { return Control(path, nullptr); }
    std::string Post(const std::string& path, const std::string& json) { return Control(path, &json); }

    // The target follows the port number directly, so it must start with its own slash. A scheme
    // other than "https" gets the http port.
    std::string Url(const std::string& scheme, const std::string& target) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(scheme == "https" ? https : http) + target;
    }
    std::string Http(const std::string& target) const { return Url("http", target); }
    std::string Https(const std::string& target) const { return Url("https", target); }
    // The HTTP login: "none", "basic", "digest" or "both", as admin with the password secret.
    void Auth(const std::string& mode)
    {
        // The mode is pasted in without JSON escaping, so it must be a plain word.
        Post("/auth", R"({"mode": ")" + mode + R"(", "user": "admin", "password": "secret"})");
    }

    void Fault(const std::string& json) { Post("/fault", json); }
    void ClearFaults() { Post("/clear", R"({"faults": true, "requests": false})"); }

    // The targets of the requests received so far (with prefix), oldest first; with wait, blocks
    // until that many were answered.
    std::vector<std::string> Targets(const std::string& prefix = "", int wait = 0)
    {
        return Values(Requests(prefix, wait), "target");
    }
    std::vector<std::string> Schemes(const std::string& prefix = "", int wait = 0)
    {
        return Values(Requests(prefix, wait), "scheme");
    }
    // Control gives up after 30 seconds, so a longer timeout here would need that limit raised
    // too.
    std::string Requests(const std::string& prefix, int wait)
    {
        // Escaping keeps characters such as & inside the prefix value.
        std::string path = "/requests?prefix=" + Escape(prefix);
        if (wait > 0) path += "&wait=" + std::to_string(wait) + "&timeout=20";
        return Get(path);
    }

    static std::vector<std::string> Values(const std::string& json, const std::string& key)
    {
        std::vector<std::string> found;
        // A backslash is taken together with the character after it, so an escaped quote does not
        // end the value. Escapes are returned undecoded, and the pattern needs exactly one space
        // after the colon.
        std::regex pattern("\"" + key + "\": \"((?:[^\"\\\\]|\\\\.)*)\"");
        for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern); it != std::sregex_iterator();
             ++it)
            found.push_back((*it)[1]);
        return found;
    }
    // Returns the first match, so "http": 8080 gives 8080. A missing key gives -1, which cannot be
    // told from a real -1.
    static int Field(const std::string& json, const std::string& key)
    {
        std::smatch m;
        if (!std::regex_search(json, m, std::regex("\"" + key + "\": (-?\\d+)"))) return -1;
        return std::stoi(m[1]);
    }

    int http = 0;
    int https = 0;
    int control = 0;

private:
    static std::vector<std::string> Arguments(std::vector<std::string> options)
    {
        // Peer's destructor waits without limit after closing stdin, so the last flag is needed
        // for teardown to finish. The interpreter has a full path because posix_spawn does not
        // search PATH.
        std::vector<std::string> args{"/usr/bin/python3",
                                      std::string(TEST_TOOLS_DIR) + "/../../tools/camera-sim/camera_sim.py",
                                      "--no-rtsp", "--exit-on-stdin-eof"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    static std::string Escape(const std::string& text)
    {
        CURL* easy = curl_easy_init();
        char* escaped = curl_easy_escape(easy, text.c_str(), static_cast<int>(text.size()));
        std::string result = escaped ? escaped : "";
        curl_free(escaped);
        curl_easy_cleanup(easy);
        return result;
    }
    // curl may deliver a body in several pieces, hence the append. Returning a different size
    // would make curl abort the transfer.
    static size_t Collect(char* data, size_t size, size_t count, void* user)
    {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    }
    std::string Control(const std::string& path, const std::string* body)
    {
        CURL* easy = curl_easy_init();
        std::string reply;
        const std::string url = "http://127.0.0.1:" + std::to_string(control) + path;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
        if (body) {
            // curl does not copy this data, so body must stay alive until the transfer ends.
            // Setting it also turns the request into a POST.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        }
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        // Both checks are needed: curl reports CURLE_OK for an HTTP error status too, and status
        // stays 0 when no response came.
        if (code != CURLE_OK || status != 200)
            throw std::runtime_error("camera-sim control " + path + " failed: " + std::to_string(code) + " " +
                                     std::to_string(status) + " " + reply);
        return reply;
    }

    httptest::Peer m_peer;
};

// A test suite that shares one camera-sim; each test starts with no faults and no request log.
class CameraSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_ALL);
        sim = std::make_unique<CameraSim>();
    }
    static void TearDownTestSuite()
    {
        sim.reset();
        curl_global_cleanup();
    }
    // A derived fixture that overrides SetUp must call this one to keep its tests independent.
    void SetUp() override { ClearSim(); }
    static void ClearSim() { sim->Post("/clear", R"({"faults": true, "requests": true, "events": true})"); }

    // Null before SetUpTestSuite and after TearDownTestSuite, so ClearSim works only between them.
    static inline std::unique_ptr<CameraSim> sim;
};

}  // namespace camerasim
