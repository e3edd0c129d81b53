/*
 * Queues the server's requests and turns each one into a call on a device or an XML parser, and
 * sets up and tears down what the I/O loop uses. Post adds a request; msghandler later takes it,
 * gives its buffer back and acts on it. Close only raises the stop flag, so the loop must have
 * returned before the manager is destroyed: the destructor frees the devices without taking a
 * lock.
 */
#include "plugin/Manager.h"

#include <curl/curl.h>
#include <errno.h>
#include <poll.h>
#include <tinyxml.h>

#include <chrono>
#include <string>

#include "ipcam/DelayedExecutor.h"
#include "ipcam/XmlDocument.h"
#include "plugin/HostMessages.h"
#include "plugin/Msg.h"


namespace {

// Releases a server buffer when handling of its message ends, also by an exception.
class BufferRelease {
public:
    explicit BufferRelease(const void* buffer) : m_buffer(buffer) {}
    ~BufferRelease() { ipPlugin::ReleaseHostBuffer(m_buffer); }
    BufferRelease(const BufferRelease&) = delete;
    BufferRelease& operator=(const BufferRelease&) = delete;

private:
    const void* m_buffer;
};

}  // namespace

ipManager::ipManager()
    : ipManager(GetPluginInstance(), ipcam::CDelayedExecutor::Instance(), nullptr)
{
    // Created in the body, once the delegated constructor has run curl_global_init, since libcurl
    // must be initialised before anything uses it.
    m_executor = ipcam::CreateHttpRequestExecutor("curl");
}

ipManager::ipManager(ipPluginInstance& identity, ipcam::IDelayedExecution& scheduler,
                     std::unique_ptr<ipcam::IHttpRequestExecutor> executor)
    : pt::msgqueue(kQueueLimit), m_identity(identity), m_scheduler(scheduler), m_executor(std::move(executor))
{
    curl_global_init(CURL_GLOBAL_ALL);
}

ipManager::~ipManager()
{
    shutdown();
    // The devices go first, while the scheduler and the executor still exist for their
    // destructors. The executor in turn goes before curl_global_cleanup, after which libcurl may
    // not be called.
    for (auto& device : m_devices) device.reset();
    // Tasks of deleted devices and channels must never run, in this or a later load.
    m_scheduler.Clear();
    m_executor.reset();
    curl_global_cleanup();
    // Buffers of requests the loop never took go back to the server.
    while (pt::message* raw = take()) {
        std::unique_ptr<pt::message> message(raw);
        if (auto* msg = dynamic_cast<Msg*>(message.get())) ipPlugin::ReleaseHostBuffer(msg->data);
    }
}

void ipManager::Close()
{
    m_stop = true;
    m_identity.OnClose();
}

bool ipManager::Post(pt::message* message)
{
    // After a refusal the caller must not touch the message again. Only the message object is
    // deleted; the buffer it points to is not released here.
    if (m_loopEnded.load()) {
        delete message;
        return false;
    }
    return post(message, -1);
}

ipDevice* ipManager::GetDevice(int number) const
{
    // Numbers start at 1: device 1 is slot 0 and device 256 is slot 255. Null also stands for an
    // empty slot.
    if (number < 1 || number > kDeviceSlots) return nullptr;
    return m_devices[number - 1].get();
}

void ipManager::RouteToDevice(const void* data, uint32_t length, uint32_t address)
{
    uint32_t number = host::AddressDevice(address);
    if (number == 0) return;
    if (ipDevice* device = m_devices[number - 1].get())
        device->OnBinaryMessage(data, length, static_cast<uint8_t>(host::AddressChannel(address)));
}

void ipManager::msghandler(pt::message& message)
{
    auto* msg = dynamic_cast<Msg*>(&message);
    if (msg == nullptr || message.id < MsgConfiguration || message.id > MsgSendDescription) {
        defhandler(message);
        return;
    }
    ipcam::CXmlDocument document;
    const bool toDevice = host::AddressDevice(msg->address) != 0;
    {
        // The buffer goes back when this block ends, so the steps after it may use only the parsed
        // document.
        BufferRelease release(msg->data);
        if (toDevice) {
            RouteToDevice(msg->data, msg->length, msg->address);
        } else if (msg->data != nullptr) {
            ipcam::ParseXml(document, static_cast<const char*>(msg->data), msg->length, TIXML_ENCODING_UNKNOWN);
        }
    }
    switch (message.id) {
        case MsgConfiguration:
            ParseConfiguration(document, false);
            break;
        case MsgSendDescription:
            SendDeviceDescription();
            break;
        default:
            if (!toDevice) ParseWrite(document);
            break;
    }
}

int64_t ipManager::SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A server request posted meanwhile ends the sleep.
void ipManager::SleepMs(unsigned milliseconds)
{
    const int wake = wake_descriptor();
    if (wake < 0) {
        pt::psleep(milliseconds);
        return;
    }
    pollfd watched{wake, POLLIN, 0};
    const int64_t end = SteadyNowNs() + int64_t(milliseconds) * 1000000;
    // Rounds the rest up to whole milliseconds: 0.4 ms left gives one more poll of 1 ms, so a
    // signal does not cut the sleep short.
    for (int64_t left = int64_t(milliseconds); left > 0; left = (end - SteadyNowNs() + 999999) / 1000000) {
        const int ready = poll(&watched, 1, int(left));
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    }
}
