// What the page may ask of its window: close it, take the close request, and
// start the application anew. The window shell implements it; the host's
// window services reach it through main's forwarder. Any thread (the shell
// posts the work to the window's thread).
#pragma once

namespace varlune {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void destroy_window() = 0;
    // While enabled, closing the window is delivered to the page instead.
    virtual void set_close_handler(bool enabled) = 0;
    // Ends the application in the ordinary way and starts it anew.
    virtual void restart() = 0;
};

}  // namespace varlune
