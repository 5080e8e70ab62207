// A web-view helper that sends its host crafted messages: loaded with LD_PRELOAD into a child host
// of host_test.cpp, and so into the helpers it starts, where it takes the place of the C
// library's send(). In any other process (the host itself, WebKit's processes) it only passes
// each call on.
//
// In a helper, once the file "go" exists in QUENZA_CRAFTED_DIR, the helper's next message (its
// answer to the host's next "ping") is followed by the frames that QUENZA_CRAFTED_FRAMES names,
// written from inside that send() on the helper's own thread: a helper that is busy sending
// answers nothing meanwhile, as a helper under someone else's control would. Only the first
// helper to get there sends them (it makes the file "sent"): the helper started in its place
// is a plain one, which must bring the page back.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace
{
    using SendFunction = ssize_t (*) (int, const void*, size_t, int);

    SendFunction realSend()
    {
        static const auto function = reinterpret_cast<SendFunction> (dlsym (RTLD_NEXT, "send"));
        return function;
    }

    // The helper writes its messages to its host on this descriptor (see launchChild).
    constexpr int helperOutput = 4;

    bool isHelper()
    {
        static const bool helper = []
        {
            std::ifstream in ("/proc/self/cmdline", std::ios::binary);
            const std::string args ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            return args.find ("juce_gtkWebkitMain") != std::string::npos
                || args.find ("--juce-gtkwebkitfork-child") != std::string::npos;
        }();

        return helper;
    }

    bool sendAll (const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto sent = realSend() (helperOutput, bytes, size, MSG_NOSIGNAL);

            if (sent < 0 && errno == EINTR)
                continue;

            if (sent <= 0)
                return false;

            bytes += sent;
            size -= static_cast<size_t> (sent);
        }

        return true;
    }

    bool sendLength (uint64_t length)
    {
        const auto len = static_cast<size_t> (length);
        return sendAll (&len, sizeof (len));
    }

    // The text repeated count times, written in pieces of about 64 kB.
    bool sendRepeated (std::string_view text, uint64_t count)
    {
        std::string piece;

        while (piece.size() < 65536 && count > 0)
        {
            piece += text;
            --count;
        }

        const auto perPiece = piece.size() / text.size();

        if (! sendAll (piece.data(), piece.size()))
            return false;

        for (; count >= perPiece; count -= perPiece)
            if (! sendAll (piece.data(), piece.size()))
                return false;

        for (; count > 0; --count)
            if (! sendAll (text.data(), text.size()))
                return false;

        return true;
    }

    bool sendFrame (const std::string& body)
    {
        return sendLength (body.size()) && sendAll (body.data(), body.size());
    }

    // A text as a JSON string.
    std::string quoted (std::string_view text)
    {
        std::string out = "\"";

        for (auto c : text)
        {
            if (c == '"' || c == '\\')
                out += '\\';

            out += c;
        }

        return out + "\"";
    }

    std::string command (const std::string& cmd, const std::string& params)
    {
        return "{\"cmd\":\"" + cmd + "\",\"params\":" + params + "}";
    }

    std::string repeated (std::string_view text, size_t count)
    {
        std::string out;
        out.reserve (text.size() * count);

        for (size_t i = 0; i < count; ++i)
            out += text;

        return out;
    }

    // One object of the given number of keys.
    std::string manyKeys (size_t keys)
    {
        std::string out = "{";

        for (size_t i = 0; i < keys; ++i)
            out += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":1";

        return out + "}";
    }

    // A page's event as the page bridge posts it, holding the given payload.
    std::string pageEvent (const std::string& payload)
    {
        return command ("invokeCallback", quoted ("{\"eventId\":\"ready\",\"payload\":" + payload + "}"));
    }

    void sendCraftedFrames (std::string_view row)
    {
        if (row == "brackets")
        {
            // [ x 100,000 then ] x 100,000, one message.
            sendLength (200000) && sendRepeated ("[", 100000) && sendRepeated ("]", 100000);
        }
        else if (row == "nested-keys")
        {
            const auto body = repeated ("{\"a\":", 100000) + "1" + repeated ("}", 100000);
            sendFrame (body);
        }
        else if (row == "nested-page-event")
        {
            sendFrame (pageEvent (repeated ("[", 100000) + repeated ("]", 100000)));
        }
        else if (row == "keys-200000")
        {
            sendFrame (manyKeys (200000));
        }
        else if (row == "keys-1000000")
        {
            sendFrame (manyKeys (1000000));
        }
        else if (row == "keys-page-event")
        {
            sendFrame (pageEvent (manyKeys (200000)));
        }
        else if (row == "resource-requests")
        {
            const auto body = command ("resourceRequest", "{\"requestId\":1,\"path\":\"/index.html\"}");
            auto frame = std::string (sizeof (size_t), '\0');
            const auto len = body.size();
            std::memcpy (frame.data(), &len, sizeof (len));
            sendRepeated (frame + body, 100000);
        }
        else if (row == "small-messages" || row == "page-events")
        {
            const auto body = row == "small-messages" ? command ("pageFinishedLoading", "{\"url\":\"about:blank\"}")
                                                      : pageEvent ("1");
            auto frame = std::string (sizeof (size_t), '\0');
            const auto len = body.size();
            std::memcpy (frame.data(), &len, sizeof (len));
            sendRepeated (frame + body, row == "small-messages" ? 5000000 : 2000000);
        }
        else if (row == "length-2^31")
        {
            sendLength (uint64_t { 1 } << 31) && sendRepeated (std::string (1 << 16, 'x'), uint64_t { 1 } << 15);
        }
        else if (row == "length-2^33")
        {
            sendLength (uint64_t { 1 } << 33) && sendRepeated (std::string (1 << 16, 'x'), uint64_t { 1 } << 17);
        }
        else if (row == "length-max")
        {
            sendLength (SIZE_MAX);
        }
        else if (row == "body-cut-short")
        {
            sendLength (1000) && sendRepeated ("x", 10);
        }
    }

    bool craftedFramesAreDue()
    {
        const auto* dir = std::getenv ("QUENZA_CRAFTED_DIR");

        if (dir == nullptr || access ((std::string (dir) + "/go").c_str(), F_OK) != 0)
            return false;

        const auto fd = open ((std::string (dir) + "/sent").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);

        if (fd < 0)
            return false;

        close (fd);
        return true;
    }
}

extern "C" __attribute__ ((visibility ("default"))) ssize_t send (int fd, const void* data, size_t size, int flags)
{
    const auto sent = realSend() (fd, data, size, flags);

    static bool done = false;

    if (fd == helperOutput && sent == static_cast<ssize_t> (size) && ! done && isHelper()
        && std::string_view (static_cast<const char*> (data), size).find ("\"pong\"") != std::string_view::npos
        && craftedFramesAreDue())
    {
        done = true;

        if (const auto* row = std::getenv ("QUENZA_CRAFTED_FRAMES"))
            sendCraftedFrames (row);
    }

    return sent;
}
