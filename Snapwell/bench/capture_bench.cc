// Command-to-reply time of a full-screen capture, split into its grab, JPEG
// and base64 parts, beside the time of ImageMagick's `import -window root`
// on the same screen. Both JPEGs also report their error against the screen
// ("error_per_255": the mean absolute difference of a colour channel).
// The floor is the least work any capture must do: a shared-memory grab of
// the screen, one libjpeg-turbo encode of those pixels at the reply's
// setting (quality 100, 4:4:4) and the base64 of the JPEG, on one thread.
// The command and `import` report their time as "ratio_to_floor".
// Run by run_capture_bench.sh on a 1920x1080 Xvfb screen.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "Snapwell/platform/image_output.h"
#include "Snapwell/platform/x11_screen.h"
#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/ws_client.h"
#include "Snapwell/tests/x_probe.h"

// Last: Xlib defines macros that clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using snapwell::test::ChildProcess;
using snapwell::test::WsClient;

// Fills the screen with a window of gradients, blocks and text, so that the
// JPEG has the size of a real desktop's rather than of a black screen.
struct Desktop {
  Display* display = nullptr;
  Window window = 0;

  Desktop() {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    int w = DisplayWidth(display, 0), h = DisplayHeight(display, 0);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(display, window);
    XSync(display, False);
    GC gc = XCreateGC(display, window, 0, nullptr);
    for (int y = 0; y < h; y += 2) {
      XSetForeground(display, gc, (unsigned long)((y * 255 / h) << 16 | 90 << 8 | (255 - y * 255 / h)));
      XFillRectangle(display, window, gc, 0, y, w, 2);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 1500; ++i) {
      XSetForeground(display, gc, random() & 0xffffff);
      XFillRectangle(display, window, gc, random() % w, random() % h, 8 + random() % 120, 8 + random() % 60);
    }
    const char* line = "The quick brown fox jumps over the lazy dog 0123456789";
    for (int y = 12; y < h; y += 14) {
      XSetForeground(display, gc, random() & 0xffffff);
      XDrawString(display, window, gc, (y * 7) % 300, y, line, static_cast<int>(strlen(line)));
    }
    XFreeGC(display, gc);
    XSync(display, False);
  }
  ~Desktop() {
    if (display) XCloseDisplay(display);
  }
};

Desktop* desktop = nullptr;

QRect Screen() { return QRect(0, 0, DisplayWidth(desktop->display, 0), DisplayHeight(desktop->display, 0)); }

// The mean absolute difference of the colour channels of a decoded JPEG and
// the screen, out of 255; -1 when the sizes differ.
double ErrorPer255(const QImage& decoded, const QImage& screen) {
  if (decoded.size() != screen.size()) return -1;
  QImage a = decoded.convertToFormat(QImage::Format_RGB32), b = screen.convertToFormat(QImage::Format_RGB32);
  uint64_t sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      sum += std::abs(qRed(p[x]) - qRed(q[x])) + std::abs(qGreen(p[x]) - qGreen(q[x])) +
             std::abs(qBlue(p[x]) - qBlue(q[x]));
    }
  }
  return static_cast<double>(sum) / (3.0 * a.width() * a.height());
}

// Milliseconds per iteration of the floor, measured first in the run.
double floorMs = 0;

double MsPerIteration(std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

void ReportRatioToFloor(benchmark::State& state, double ms) {
  if (floorMs > 0) state.counters["ratio_to_floor"] = ms / floorMs;
}

// The floor: see the top of the file. Registered first, so that the others
// can report their ratio to it.
void BM_Floor(benchmark::State& state) {
  Display* d = desktop->display;
  const int number = DefaultScreen(d);
  const int w = DisplayWidth(d, number), h = DisplayHeight(d, number);
  XShmSegmentInfo shm{};
  XImage* image =
      XShmCreateImage(d, DefaultVisual(d, number), DefaultDepth(d, number), ZPixmap, nullptr, &shm, w, h);
  if (!image || image->bits_per_pixel != 32) {
    state.SkipWithError("no 32-bit shared-memory image");
    return;
  }
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(d, &shm);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[y] = reinterpret_cast<JSAMPROW>(image->data + y * image->bytes_per_line);

  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  size_t jpegBytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(h));
    jpeg_finish_compress(&cinfo);
    QByteArray base64 = QByteArray::fromRawData(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size))
                            .toBase64();
    benchmark::DoNotOptimize(base64.data());
    jpegBytes = size;
    free(out);
  }
  floorMs = MsPerIteration(start, state);
  jpeg_destroy_compress(&cinfo);
  XShmDetach(d, &shm);
  XDestroyImage(image);
  shmdt(shm.shmaddr);
  state.counters["jpeg_bytes"] = static_cast<double>(jpegBytes);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

std::string FullScreenCommand() { return "1" + QByteArray("{\"AutoCaptureFlag\":2}").toPercentEncoding().toStdString(); }

// Snapwell started with a greeted client on its first port; no client (and
// the error on state) when that fails.
struct Served {
  std::unique_ptr<ChildProcess> app;
  std::unique_ptr<WsClient> client;
};

// The program measured: SNAPWELL_BENCH_BINARY names another build's, so that
// two builds are measured in one run.
std::string Binary() {
  const char* other = std::getenv("SNAPWELL_BENCH_BINARY");
  return other && *other ? other : SNAPWELL_BINARY;
}

Served StartServed(benchmark::State& state) {
  Served served;
  served.app = ChildProcess::Start({Binary()});
  if (!served.app || !served.app->WaitForOutput("Started on port 30102\n", std::chrono::milliseconds(15000))) {
    state.SkipWithError("Snapwell did not start (ports 30101/30102 taken?)");
    return served;
  }
  auto client = WsClient::Connect(30101);
  if (!client || !client->upgraded() || !client->Receive()) {
    state.SkipWithError("no connection");
    return served;
  }
  served.client = std::move(client);
  return served;
}

void BM_CommandToReply(benchmark::State& state) {
  Served served = StartServed(state);
  if (!served.client) return;
  WsClient* client = served.client.get();
  const std::string command = FullScreenCommand();
  size_t jpegBytes = 0;
  double decodeMs = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    client->Send(command);
    auto reply = client->Receive();
    auto received = std::chrono::steady_clock::now();
    if (!reply) {
      state.SkipWithError("no reply");
      return;
    }
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(reply->payload.substr(1))).object();
    QByteArray jpeg = QByteArray::fromBase64(o.value("Content").toString().toLatin1());
    jpegBytes = static_cast<size_t>(jpeg.size());
    benchmark::DoNotOptimize(jpeg.data());
    decodeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received).count();
  }
  // The client's decoding of the reply is no part of the capture.
  ReportRatioToFloor(state, MsPerIteration(start, state) - decodeMs / static_cast<double>(state.iterations()));
  state.counters["client_decode_ms"] = decodeMs / static_cast<double>(state.iterations());
  state.counters["jpeg_bytes"] = static_cast<double>(jpegBytes);
}
BENCHMARK(BM_CommandToReply)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The CPU time a process has used, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  double ticks = 0;
  // utime and stime are the 12th and 13th fields after the name.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string RectangleCommand() {
  return "1" + QByteArray("{\"AutoCaptureFlag\":1,\"x\":10,\"y\":20,\"Width\":300,\"Height\":200}")
                   .toPercentEncoding()
                   .toStdString();
}

// Rectangle captures of 300x200, batch commands sent in one write and their
// replies read, per capture; "snapwell_cpu_ms" is Snapwell's CPU time per
// capture. Small captures measure what the server adds to each reply.
void BM_RectangleToReply(benchmark::State& state) {
  Served served = StartServed(state);
  if (!served.client) return;
  WsClient* client = served.client.get();
  const int batch = static_cast<int>(state.range(0));
  const std::vector<std::string> commands(static_cast<size_t>(batch), RectangleCommand());
  const double cpuStart = CpuMs(served.app->pid());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    client->SendAtOnce(commands);
    for (int i = 0; i < batch; ++i) {
      if (!client->Receive()) {
        state.SkipWithError("no reply");
        return;
      }
    }
  }
  const double captures = static_cast<double>(state.iterations()) * batch;
  state.counters["per_capture_ms"] = MsPerIteration(start, state) / batch;
  state.counters["snapwell_cpu_ms"] = (CpuMs(served.app->pid()) - cpuStart) / captures;
}
BENCHMARK(BM_RectangleToReply)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// A session the user ends (Escape) while its loop idles: the time from
// sending the key to the reply. The published result wakes its loop, so this
// is the session's own work rather than a wait for the loop's next poll.
void BM_CancelToReply(benchmark::State& state) {
  Served served = StartServed(state);
  if (!served.client) return;
  WsClient* client = served.client.get();
  const std::string display = std::getenv("DISPLAY");
  const QRect screen = Screen();
  const std::string command = "1" + QByteArray("{\"AutoCaptureFlag\":0}").toPercentEncoding().toStdString();
  for (auto _ : state) {
    client->Send(command);
    // The editor is up once it covers the screen with the keyboard focus.
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !up && std::chrono::steady_clock::now() < end;) {
      auto focus = snapwell::test::FocusWindow(display);
      up = focus && focus->viewable && focus->width == screen.width() && focus->height == screen.height();
    }
    // From the start of xdotool, which sends the key (its start-up included).
    const auto pressed = std::chrono::steady_clock::now();
    if (!up || !snapwell::test::Xdotool(display, {"key", "Escape"})) {
      state.SkipWithError("no editor");
      return;
    }
    if (!client->Receive()) {
      state.SkipWithError("no reply");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count());
  }
}
BENCHMARK(BM_CancelToReply)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_ImportTool(benchmark::State& state) {
  snapwell::test::TempDir dir;
  const std::string command = "/usr/bin/import -window root -quality 100 " + dir.path() + "/shot.jpg";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("import failed");
      return;
    }
  }
  ReportRatioToFloor(state, MsPerIteration(start, state));
  state.counters["error_per_255"] =
      ErrorPer255(QImage(QString::fromStdString(dir.path() + "/shot.jpg"), "JPG"), snapwell::GrabRootRect(Screen()));
}
BENCHMARK(BM_ImportTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);


void BM_Grab(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapwell::GrabRootRect(Screen()));
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode(benchmark::State& state) {
  QImage image = snapwell::GrabRootRect(Screen());
  for (auto _ : state) benchmark::DoNotOptimize(snapwell::EncodeJpeg(image));
  state.counters["error_per_255"] = ErrorPer255(QImage::fromData(snapwell::EncodeJpeg(image), "JPG"), image);
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Qt's own JPEG writer at quality 100 (it subsamples colour, 4:2:0), for
// comparison in the same run.
void BM_QtWriterJpegEncode(benchmark::State& state) {
  QImage image = snapwell::GrabRootRect(Screen());
  QByteArray bytes;
  for (auto _ : state) {
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    writer.write(image);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["error_per_255"] = ErrorPer255(QImage::fromData(bytes, "JPG"), image);
}
BENCHMARK(BM_QtWriterJpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64(benchmark::State& state) {
  QByteArray jpeg = snapwell::EncodeJpeg(snapwell::GrabRootRect(Screen()));
  for (auto _ : state) benchmark::DoNotOptimize(snapwell::Base64(jpeg));
}
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // image writers for the JPEG parts
  Desktop screen;
  if (!screen.display) return 2;
  desktop = &screen;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
