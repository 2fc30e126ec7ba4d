// The offline pipeline: frames read back through pixel buffers while later frames render, and
// handed to the output on a thread of their own, so rendering, readback and encoding overlap.
#include "fxhost/fxhost.h"

#include <cstring>

namespace {

// Seconds spent by `fn`, added to `total`.
template <typename fn_t> auto timed(double& total, fn_t fn) {
    double t0 = now();
    auto result = fn();
    total += now() - t0;
    return result;
}

// The writer thread: takes full frames, writes them, gives the buffers back.
void writeframes(pipeline_t& p) {
    for (;;) {
        std::vector<unsigned char> frame;
        {
            std::unique_lock<std::mutex> lock(p.lock);
            p.wake.wait(lock, [&] { return !p.full.empty() || p.closing; });
            if (p.full.empty()) return;
            frame = std::move(p.full.front());
            p.full.pop_front();
        }
        std::string error;
        bool ok = p.failed ? false : timed(p.encodeseconds, [&] {
            return sink_write(*p.sink, frame.data(), error);
        });
        std::lock_guard<std::mutex> lock(p.lock);
        if (!ok && !p.failed) {
            p.failed = true;
            p.error = error;
        }
        p.empty.push_back(std::move(frame));
        p.wake.notify_all();
    }
}

// Waits for the oldest frame in flight and queues it for the writer.
void takeoldest(pipeline_t& p) {
    inflight_t& f = p.ring[p.oldest];
    p.oldest = (p.oldest + 1) % pipelinedepth;
    --p.inflight;
    std::vector<unsigned char> frame;
    {
        // at most `pipelinequeue` frames wait for the writer; the buffers are reused
        std::unique_lock<std::mutex> lock(p.lock);
        p.wake.wait(lock, [&] { return p.full.size() < pipelinequeue || p.failed; });
        if (!p.empty.empty()) {
            frame = std::move(p.empty.back());
            p.empty.pop_back();
        }
    }
    size_t bytes = static_cast<size_t>(p.sink->size.x) * p.sink->size.y * 4;
    frame.resize(bytes);
    timed(p.readbackseconds, [&] {
        glClientWaitSync(f.fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(-1));
        glDeleteSync(f.fence);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
        const void* pixels = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
        if (pixels) memcpy(frame.data(), pixels, bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return 0;
    });
    if (p.sheet && sheet_wants(*p.sheet, static_cast<int>(f.frame)))
        sheet_add(*p.sheet, static_cast<int>(f.frame), frame.data());
    std::lock_guard<std::mutex> lock(p.lock);
    p.full.push_back(std::move(frame));
    p.wake.notify_all();
}

} // namespace

void pipeline_start(pipeline_t& p, sink_t& sink, contactsheet_t* sheet) {
    p.sink = &sink;
    p.sheet = sheet;
    size_t bytes = static_cast<size_t>(sink.size.x) * sink.size.y * 4;
    for (inflight_t& f : p.ring) {
        glGenBuffers(1, &f.pbo);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p.writer = std::thread(writeframes, std::ref(p));
}

bool pipeline_push(pipeline_t& p, const char* target, int64_t frame) {
    if (p.inflight == pipelinedepth) takeoldest(p);
    inflight_t& f = p.ring[(p.oldest + p.inflight) % pipelinedepth];
    ivec2 size;
    bool ok = timed(p.readbackseconds, [&] {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
        bool read = readtarget_into(target, size, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return read;
    });
    if (!ok || size != p.sink->size) return false;
    f.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    f.frame = frame;
    ++p.inflight;
    std::lock_guard<std::mutex> lock(p.lock);
    return !p.failed;
}

bool pipeline_finish(pipeline_t& p, std::string& error) {
    while (p.inflight > 0)
        takeoldest(p);
    {
        std::lock_guard<std::mutex> lock(p.lock);
        p.closing = true;
        p.wake.notify_all();
    }
    if (p.writer.joinable()) p.writer.join();
    for (inflight_t& f : p.ring)
        glDeleteBuffers(1, &f.pbo);
    error = p.error;
    return !p.failed;
}
