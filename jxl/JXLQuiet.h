// Keeps libjxl's trail of internal refusals off stderr while this thread is
// inside the library (see JXLQuiet.cpp).
#pragma once

namespace skorvan {

class TQuietLibjxl {
public:
    TQuietLibjxl();
    ~TQuietLibjxl();
    TQuietLibjxl(const TQuietLibjxl&) = delete;
    TQuietLibjxl& operator=(const TQuietLibjxl&) = delete;

private:
    bool FWas;
};

}  // namespace skorvan
