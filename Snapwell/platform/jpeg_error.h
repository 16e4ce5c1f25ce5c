// libjpeg's failures returned to the caller instead of ending the process.
#ifndef SNAPWELL_PLATFORM_JPEG_ERROR_H_
#define SNAPWELL_PLATFORM_JPEG_ERROR_H_

#include <csetjmp>
#include <cstdio>

// After <cstdio>: the library's header needs FILE.
#include <jpeglib.h>

namespace snapwell {

// A silent error manager whose failures jump back to jump: the caller arms
// it with setjmp(jump) before each call into the library, in a frame where
// nothing with a destructor lives across the jump.
struct JpegError {
  jpeg_error_mgr manager;  // first, so that the library's pointer is ours
  std::jmp_buf jump;

  // The manager, set up, for a compress or decompress struct's err.
  jpeg_error_mgr* Install() {
    jpeg_std_error(&manager);
    manager.error_exit = [](j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); };
    manager.output_message = [](j_common_ptr) {};
    return &manager;
  }
};

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_JPEG_ERROR_H_
