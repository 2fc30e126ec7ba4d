// The offline pipeline: frames read back through pixel buffers while later frames render, and
// handed to the output on a thread of their own, so rendering, readback and encoding overlap.
#include "fxhost/output/output.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace {

// Seconds spent by `fn`, added to `total`.
template <typename fn_t> auto timed(double& total, fn_t fn) {
    double t0 = now();
    auto result = fn();
    total += now() - t0;
    return result;
}

constexpr auto pollperiod = std::chrono::milliseconds(100); // how often a wait looks at `stop`
constexpr int maxpngwriters = 32;
// Of the cores that render workers run on, the share that a PNG sequence's writers leave them:
// a worker waits while the parent's queue is full, so its core is then the writers'.
constexpr int rendershare = 2;
constexpr int64_t pngmemoryshare = 4; // the writers' frames take at most 1/4 of what is free

// Writes one frame: a PNG sequence's as its own file, whatever the frames around it; any other
// output's as the next one of the stream.
bool writeone(pipeline_t& p, const queued_t& frame, std::string& error) {
    if (p.sink->kind == sinkkind_t::pngs)
        return sink_writepng(*p.sink, frame.frame, frame.rgba.data(), error);
    return sink_write(*p.sink, frame.rgba.data(), error, frame.times);
}

// Notes how the write of `frame` went. The first failed frame by number keeps its error, and
// its frame number, however the writers finished; a frame after it is not written.
void record(pipeline_t& p, int64_t frame, bool written, const std::string& error) {
    if (written) {
        ++p.written;
        p.lastwritten = std::max(p.lastwritten, frame);
        return;
    }
    if (p.failed && (p.failedframe < 0 || p.failedframe < frame)) return;
    p.failed = true;
    p.failedframe = frame;
    p.error = error;
}

// A writer thread: takes full frames in order, writes them, gives the buffers back. Several of
// them write a PNG sequence; any other output has one.
void writeframes(pipeline_t& p) {
    for (;;) {
        queued_t frame;
        bool skip = false; // a frame after one that failed
        {
            std::unique_lock<std::mutex> lock(p.lock);
            p.wake.wait(lock, [&] { return !p.full.empty() || p.closing; });
            if (p.full.empty()) {
                p.done = --p.running == 0;
                p.wake.notify_all();
                return;
            }
            frame = std::move(p.full.front());
            p.full.pop_front();
            skip = p.failed && (p.failedframe < 0 || frame.frame > p.failedframe);
        }
        std::string error;
        double t0 = now();
        bool written = !skip && writeone(p, frame, error);
        std::lock_guard<std::mutex> lock(p.lock);
        p.encodeseconds += now() - t0;
        if (!skip) record(p, frame.frame, written, error);
        p.empty.push_back(std::move(frame.rgba));
        p.wake.notify_all();
    }
}

// A PNG sequence's frames, counted in the sink once its writers have returned. After a frame
// failed, the frames after it that other writers finished are removed: the folder holds the
// frames before the failed one, as one writer in order leaves it.
void countpngs(pipeline_t& p) {
    if (p.sink->kind != sinkkind_t::pngs) return;
    int64_t kept = p.written;
    for (int64_t frame = p.failedframe + 1; p.failedframe >= 0 && frame <= p.lastwritten; ++frame)
        kept -= unlink(sink_pngpath(*p.sink, frame).c_str()) == 0;
    p.sink->frames = static_cast<int>(kept);
}

// Waits on `lock` until `ready` holds. Once the run is stopped the wait is bounded: writers
// that finish no frame for pipeline_stallseconds are given up, a video's encoder killed so that
// its blocked write returns. False when they were given up.
template <typename ready_t>
bool waitwriter(pipeline_t& p, std::unique_lock<std::mutex>& lock, ready_t ready) {
    double movedat = -1;  // when a frame was last seen finished, once stopped
    int64_t finished = 0; // frames finished then
    while (!p.wake.wait_for(lock, pollperiod, ready)) {
        if (!p.stop || !*p.stop) continue;
        if (movedat < 0 || p.written != finished) {
            movedat = now();
            finished = p.written;
        }
        if (now() - movedat < pipeline_stallseconds) continue;
        p.abandoned = p.failed = true;
        p.error = "the output took no frame for " + std::to_string(int(pipeline_stallseconds)) +
                  " s after the stop and was given up";
        return false;
    }
    return true;
}

// Queues a copy of one frame's pixels for the writer, once it has room for it: at most
// `pipelinequeue` frames wait, in buffers that are reused.
void hand(pipeline_t& p, int64_t frame, const unsigned char* rgba, const frametimes_t& times) {
    queued_t queued{{}, times, frame};
    {
        std::unique_lock<std::mutex> lock(p.lock);
        if (!waitwriter(p, lock, [&] { return p.full.size() < pipelinequeue || p.failed; })) return;
        if (!p.empty.empty()) {
            queued.rgba = std::move(p.empty.back());
            p.empty.pop_back();
        }
    }
    size_t bytes = static_cast<size_t>(p.sink->size.x) * p.sink->size.y * 4;
    queued.rgba.resize(bytes);
    if (rgba) memcpy(queued.rgba.data(), rgba, bytes);
    if (p.sheet && sheet_wants(*p.sheet, frame)) sheet_add(*p.sheet, frame, queued.rgba.data());
    std::lock_guard<std::mutex> lock(p.lock);
    p.full.push_back(std::move(queued));
    p.wake.notify_all();
}

// Waits for the oldest frame in flight and queues it, and its repeats, for the writer.
void takeoldest(pipeline_t& p) {
    inflight_t& f = p.ring[p.oldest];
    p.oldest = (p.oldest + 1) % pipelinedepth;
    --p.inflight;
    size_t bytes = static_cast<size_t>(p.sink->size.x) * p.sink->size.y * 4;
    const unsigned char* pixels = timed(p.readbackseconds, [&] {
        glClientWaitSync(f.fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(-1));
        glDeleteSync(f.fence);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
        return static_cast<const unsigned char*>(
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT));
    });
    if (!pixels) {
        std::lock_guard<std::mutex> lock(p.lock);
        record(p, f.frames[0], false,
               "GL did not hand over the pixels of frame " + std::to_string(f.frames[0]) +
                   " (GL error " + std::to_string(glGetError()) + ")");
    }
    for (size_t i = 0; pixels && i < f.frames.size(); ++i)
        hand(p, f.frames[i], pixels, i == 0 ? f.times : frametimes_t{});
    if (pixels) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

bool writerfailed(pipeline_t& p) {
    std::lock_guard<std::mutex> lock(p.lock);
    return p.failed;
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
    p.running = sink.kind == sinkkind_t::pngs ? std::max(1, p.pngwriters) : 1;
    for (int i = 0; i < p.running; ++i)
        p.writers.emplace_back(writeframes, std::ref(p));
}

int pipeline_pngwriters(ivec2 size, int jobs, int threads) {
    int rendering = jobs > 1 ? jobs * std::max(threads, 1) / rendershare : 1;
    int64_t n = std::min(usablecores() - rendering, maxpngwriters);
    int64_t memory = memoryavailable();
    if (memory > 0) n = std::min(n, memory / pngmemoryshare / (int64_t(size.x) * size.y * 4));
    return static_cast<int>(std::max<int64_t>(n, 1));
}

bool pipeline_push(pipeline_t& p, const char* target, int64_t frame, const frametimes_t& times) {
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
    f.frames.assign(1, frame);
    f.times = times;
    ++p.inflight;
    return !writerfailed(p);
}

bool pipeline_repeat(pipeline_t& p, int64_t frame) {
    if (p.inflight == 0) return false;
    p.ring[(p.oldest + p.inflight - 1) % pipelinedepth].frames.push_back(frame);
    return !writerfailed(p);
}

bool pipeline_queue(pipeline_t& p, int64_t frame, const unsigned char* rgba,
                    const frametimes_t& times) {
    while (p.inflight > 0)
        takeoldest(p);
    hand(p, frame, rgba, times);
    return !writerfailed(p);
}

bool pipeline_finish(pipeline_t& p, std::string& error) {
    while (p.inflight > 0)
        takeoldest(p);
    bool given = false; // the writer was given up, now or while a frame was handed over
    {
        std::unique_lock<std::mutex> lock(p.lock);
        p.closing = true;
        p.wake.notify_all();
        given = p.abandoned || !waitwriter(p, lock, [&] { return p.done; });
    }
    // a video's blocked write returns once ffmpeg is killed; a write to a stream that nobody
    // reads cannot be made to return, and the thread is left to the process's exit
    for (std::thread& writer : p.writers) {
        if (given && !sink_abandon(*p.sink))
            writer.detach();
        else if (writer.joinable())
            writer.join();
    }
    for (inflight_t& f : p.ring)
        glDeleteBuffers(1, &f.pbo);
    if (!given) countpngs(p);
    error = p.error;
    return !p.failed;
}
