// fxhost/output: where a render's frames go: a video through ffmpeg, PNG files, a PPM stream;
// the worker processes that render them beside each other, the contact sheet, and the
// pipeline that reads frames back and writes them while the next ones render.
#pragma once

#include "fxhost/runtime/runtime.h"

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// ---- frame outputs ----------------------------------------------------------------------------
//
// Where the frames of a run go, chosen by one string:
//   *.mp4 *.mov *.mkv *.webm
//                        a video encoded by the system ffmpeg, fed raw RGBA through a pipe; by
//                        default H.264 (VP9 in webm), H.264 in closed GOPs, so the chunks of a
//                        take join by stream copy; with `sink.sound`, its part of the soundtrack
//                        (AAC; Opus in webm). `sink.encoding` chooses the codec and its settings
//   a folder             "frame_%05d.png" inside it: an existing folder, or a path ending in '/'
//   a pattern            PNG files named by one %d conversion, e.g. "out/frame_%05d.png"
//   NAME.png             one PNG file, when `sink.still` is set (a run of one frame)
// PNG files are numbered from `sink.firstnumber`: frame i of the run is file firstnumber + i.
//   -                    binary PPM (P6) frames on standard output, top row first
//   null                 nothing written
// A render worker's frames go to its parent through a pipe instead (sink_openraw).
// The video extensions win over a '%' (a video is one file); "%%" is a literal '%' in a pattern.
// Missing folders are made and the location is checked at open, before any frame is rendered.
// A PNG folder is locked for the run (flock on the folder): a second run into it is refused at
// open. --encoder-args are checked: the encoder's rate, quality and GOP options only, each with
// a plain value, none that names a file; ffmpeg runs in a new empty folder of its own.
// Opening a video or "-" ignores SIGPIPE for the process, so a reader that went away turns into
// an error from sink_write instead of killing the host. ffmpeg runs in its own process group,
// so a Ctrl-C in the terminal reaches only the host, whose sink_close then finishes the file.
//
// A video's pictures are converted to YUV with the BT.709 matrix in limited range (RGB pixel
// formats keep RGB, in full range) and tagged BT.709 (primaries, transfer and matrix), so every
// player shows the same colours. A side that the pixel format's chroma cannot hold (an odd one
// for 4:2:0) is padded with black on the right or at the bottom, not turned into 4:4:4.
//
// Order of calls: [ sink_prepare ] -> sink_open -> [ sink_write ]* -> sink_close, or
// sink_finish -> sink_commit to finish a video and another file before either is renamed;
// sink_discard instead to give the output up

enum class sinkkind_t { video, pngs, ppm, null, raw };

constexpr const char* sink_ppmname = "-";     // the output of PPM frames on standard output
constexpr const char* sink_nullname = "null"; // the output that writes nothing

// A PNG file name, cut around its one number: before + frame (width digits) + after.
struct framename_t {
    std::string before;
    std::string after;
    int width = 0;
    bool zeros = false; // pad with '0' rather than ' '
    bool still = false; // one file, `before`, with no number
};

// The part of a soundtrack a video carries: from `start` for `seconds` (silence past its end).
struct soundcut_t {
    std::string path; // none when empty
    double start = 0;
    double seconds = 0;
};

// How a video is encoded, as the options of `fxhost render` give it; empty for the defaults.
struct encoding_t {
    std::string codec;  // h264 hevc vp9 av1 prores ffv1; empty: the container's (h264, webm vp9)
    std::string crf;    // constant quality, a whole number in the encoder's range
    std::string preset; // the encoder's speed, by a name or a number as the encoder takes it
    std::string pixfmt; // ffmpeg's name; empty: yuv420p (prores yuv422p10le, ffv1 bgr0)
    std::string args;   // more encoder options (sink_prepare takes a few), split on whitespace
};

// A video's encoding worked out by sink_prepare: the encoder this ffmpeg has and its options.
struct videoplan_t {
    std::string output; // the output it is for, with `size`
    ivec2 size{0};
    ivec2 padded{0};     // the size encoded: `size` padded to what the chroma of `pixfmt` holds
    std::string ffmpeg;  // the program
    std::string ffprobe; // the program that checks the finished file
    std::string muxer;
    std::string encoder;
    std::string pixfmt;
    bool rgb = false; // `pixfmt` holds RGB, not YUV
    std::string audiocodec;
    std::vector<std::string> options;     // the encoder's and the muxer's, after -c:v
    std::vector<std::string> args;        // --encoder-args, last before the output file
    std::vector<std::string> environment; // "NAME=value" for ffmpeg's process
};

struct sink_t {
    soundcut_t sound;       // set before sink_open, which keeps it: the video's soundtrack
    double start = 0;       // set before sink_open, which keeps it: frame 0's time in the take
                            // (video_starttag)
    encoding_t encoding;    // set before sink_prepare and sink_open, which keep it
    videoplan_t plan;       // video: set by sink_prepare, or by sink_open when not prepared
    bool overwrite = false; // set before sink_open, which keeps it: frames of another take in
                            // a PNG folder are replaced, not refused
    int pnglevel = png_defaultlevel; // set before sink_open, which keeps it: the PNG level
    int64_t firstnumber = 0; // set before sink_open, which keeps it: the number of frame 0's PNG
    bool still = false;      // set before sink_open, which keeps it: one frame, a NAME.png file
    sinkkind_t kind = sinkkind_t::null;
    std::string path; // the output as given
    ivec2 size{0};    // every frame's size
    int frames = 0;   // frames written so far
    framename_t name; // pngs
    int fd =
        -1; // video: the pipe into ffmpeg; ppm: the stream, standard output at open; raw: the pipe
    int pid = -1;                     // video: ffmpeg's process, until it is waited for
    int group = -1;                   // video: ffmpeg's process group, for sink_abandon
    int messages = -1;                // video: the memory file ffmpeg's standard error goes to
    std::string temporary;            // video: the file ffmpeg writes, renamed to `path` at close
    std::string workfolder;           // video: ffmpeg's working folder, removed once it ends
    bool stuck = false;               // video: ffmpeg showed no work and was killed
    int lock = -1;                    // pngs: the folder, locked (flock) until close
    std::vector<std::string> earlier; // pngs: the frames of the take that --overwrite replaces
    std::vector<unsigned char> ppm;   // ppm: the header and one frame's rows, re-filled per frame
};

// Whether the output `output` is a video, the one kind that carries a soundtrack.
bool sink_hassound(const std::string& output);

// Works out how the video `output` encodes frames of `size` from `sink.encoding`, before anything
// is rendered: the codec in its container, the encoder the system ffmpeg has (asked once with
// "-h encoder=NAME"), the pixel format that encoder takes, --crf and --preset in its ranges,
// ffprobe beside it on PATH, and --encoder-args: pairs of an option of rate, quality, speed,
// profile or GOP and its plain value (letters, digits and . , + - _), the -x264-params or
// -x265-params of that encoder with keys of such settings only; nothing else (any other option
// may name a file). False with the reason, naming the word refused and what is taken, in
// `error`. `note` gets one line to show, or "":
// the padding of a side the pixel format cannot hold, and the options given that the output
// ignores: the encoder's for one that is no video, --png-level for one that writes no PNGs.
bool sink_prepare(sink_t& sink, const std::string& output, ivec2 size, std::string& note,
                  std::string& error);

// Opens the output `output` for frames of `size` at `fps` frames per second (a video prepared
// first, when sink_prepare has not been called for it). False with the reason, naming the
// output or the option, in `error`: an unknown form, a bad pattern, no ffmpeg on PATH, an
// encoding sink_prepare refuses, a folder or file that cannot be made, a PNG folder holding
// frames of another take (files the pattern names; with `sink.overwrite` set each is replaced
// by the new frame of its name, and those left over go at close), a PNG folder another run has
// locked.
bool sink_open(sink_t& sink, const std::string& output, ivec2 size, double fps, std::string& error);

// A worker's sink: each frame written to `fd` as its frametimes_t, then its RGBA8 pixels,
// bottom row first. Ignores SIGPIPE, so a parent that went away is a write error, one with no
// error text: the parent closed the pipe (it failed, or stopped the workers) and says why.
void sink_openraw(sink_t& sink, int fd, ivec2 size);

// Writes one frame of RGBA8 pixels, bottom row first, of the sink's size (and, to a raw sink,
// what the frame cost). On failure (a full disk, ffmpeg gone: "ffmpeg stopped: ...") the sink
// is closed and sink_close has nothing left. A video's pipe is written without blocking: an
// ffmpeg that takes none of the frame and shows no other work (its file grows not, nor its
// processor time) for pipeline_stallseconds is killed (`sink.stuck`) and the write fails.
bool sink_write(sink_t& sink, const unsigned char* rgba, std::string& error,
                const frametimes_t& times = frametimes_t{});

// Writes frame `frame` (counted from 0) of a PNG sequence as its file, at the sink's level,
// changing nothing in the sink: several threads may write different frames at once. The
// caller counts the frames written. False with png_write's "cannot write PATH: reason".
bool sink_writepng(const sink_t& sink, int64_t frame, const unsigned char* rgba,
                   std::string& error);

// The file of frame `frame` (counted from 0) of a PNG sequence: numbered firstnumber + frame,
// or the one file of a still.
std::string sink_pngpath(const sink_t& sink, int64_t frame);

// Finishes the output: sink_finish, then sink_commit.
bool sink_close(sink_t& sink, std::string& error);

// Finishes a video: closes the pipe and waits for ffmpeg, killing it (`sink.stuck`) when it
// shows no work (its file grows not, nor its processor time) for pipeline_stallseconds. ffmpeg
// runs at -loglevel error with its standard error kept aside: what it says is passed on, with
// the target's name for the temporary's, and anything it says is an error even when it exits 0
// (a full disk while it writes the trailer, say). Then ffprobe counts the video frames of the
// file (bounded in time): it must exit 0, and they must be the frames written, no more and no
// fewer. False with "ffmpeg failed (...) writing PATH", the file removed; true leaves it
// finished beside the target for sink_commit.
bool sink_finish(sink_t& sink, std::string& error);

// Renames a finished video over its target, which keeps its permissions (file_replace); for a
// PNG sequence, pngs_finish. False with the reason, the finished file removed.
bool sink_commit(sink_t& sink, std::string& error);

// Gives up the output of a run that failed: ffmpeg is waited for (as sink_finish waits) and its
// file removed, so the target keeps what it held; a PNG sequence as pngs_finish.
void sink_discard(sink_t& sink);

// Ends a PNG sequence: the frames of the take it replaced that no new frame took the place of
// are removed (none when no new frame was written: the folder is as it was, the replaced
// frames whole), and the folder's lock dropped. False naming a frame that cannot be removed.
bool pngs_finish(sink_t& sink, std::string& error);

// Kills a video's ffmpeg (SIGKILL to its process group, which reaches a stopped one too), so a
// write blocked on its pipe returns; safe to call from another thread than the writer's. Other
// outputs have no process to kill: false for them.
bool sink_abandon(const sink_t& sink);

// The tag in which a video states its first frame's time in the take, so that `fxhost join`
// can check that chunks follow each other.
constexpr const char* video_starttag = "fxhost_start";

// What a render's ffmpeg is told of the video `output` besides its picture, for `fxhost join`:
// with `soundseconds` above 0, the soundtrack's encoding (AAC; Opus in webm) padded with silence
// to that length; the container's flags, the tag of `start`, "-f" and the muxer. Empty when
// `output` is no video.
std::vector<std::string> video_muxoptions(const std::string& output, double start,
                                          double soundseconds);

// The video half of the sinks (video.cpp), which output.cpp's sink_* calls and which calls
// none of them: starts ffmpeg on the prepared plan, writing into a temporary beside
// `sink.path`; writes one frame into its pipe; finishes the video as sink_finish says; waits
// for ffmpeg and removes the temporary, as sink_discard says. False with the reason in `error`.
bool video_open(sink_t& sink, double fps, std::string& error);
bool video_write(sink_t& sink, const unsigned char* rgba, std::string& error);
bool video_finish(sink_t& sink, std::string& error);
void video_discard(sink_t& sink);

// ---- render workers ---------------------------------------------------------------------------
//
// `fxhost render --jobs N` runs N processes of this program, each with its own GL context. Each
// worker runs the whole take, as any render does, and plays back only the frames i with
// i % N == its number; the rest of its steps are fast-forwarded. It sends each frame through a
// pipe as its frametimes_t and its pixels; the parent reads frame i from worker i % N. Each
// takes the render's inputs as the parent read them from a sealed memory file (inputs_seal).
//   workers_start -> [ workers_read ]* -> workers_finish, or workers_stop to end early

constexpr int workerfd = 3;       // a worker's end of its pipe
constexpr int workerinputsfd = 4; // a worker's table of the render's inputs (inputs_take)

struct worker_t {
    int pid = -1; // until it is waited for
    int fd = -1;  // the parent's end of the pipe
};

struct workers_t {
    std::vector<worker_t> all;
    // a signal that sets it ends a read (`interrupted`); one that does not is waited through
    const volatile sig_atomic_t* stop = nullptr;
};

enum class readresult_t { ok, interrupted, failed };

// The cores this process may run on (sched_getaffinity), at least 1.
int usablecores();

// The workers for `--jobs auto`: one a core this process may run on, each with one thread
// (or with LP_NUM_THREADS of them where that is set, fewer workers then), no more than
// the available memory holds at frames of `size` with images of `imagebytes` decoded (the
// backdrop's and the logo's), nor than the frames. Sets `threads` (0 when one process renders,
// leaving llvmpipe its own choice).
int workers_auto(ivec2 size, int64_t frames, uint64_t imagebytes, int& threads);

// The llvmpipe threads of each of `count` workers: LP_NUM_THREADS where it is set, else the
// cores this process may run on shared out (at least one); 0, llvmpipe's own choice, for one.
int workers_threads(int count);

// Starts `count` workers: this program with `command` and "--worker i/count", LP_NUM_THREADS
// set for `threads` when above 0 (to 0 for one: llvmpipe rasterizes on the worker's thread),
// the memory file `inputs` as their fd workerinputsfd; standard output goes to standard error
// when it carries the frames. Each runs in a process group of its own and is killed when the
// parent dies.
bool workers_start(workers_t& workers, const std::vector<std::string>& command, int count,
                   int threads, int inputs, bool stdouttostderr, std::string& error);

// Reads one frame of `size` from a worker's pipe `fd`, as a raw sink writes it (sink_openraw):
// its frametimes_t, then its pixels, however the pipe cuts them (a read may give one byte). 1
// when read, 0 when the pipe ended before the frame did, -1 on an error (errno; EINTR when a
// signal that set `*stop` broke the wait: any other signal, and every one while `stop` is null,
// is waited through).
int workers_readframe(int fd, ivec2 size, frametimes_t& times, std::vector<unsigned char>& rgba,
                      const volatile sig_atomic_t* stop);

// Reads frame `frame` of `size` from its worker (workers_readframe). `interrupted` when a signal
// that set `workers.stop` broke the wait; `failed` with the worker, the frame and how it ended in `error` when it sent no
// frame.
readresult_t workers_read(workers_t& workers, int64_t frame, ivec2 size, frametimes_t& times,
                          std::vector<unsigned char>& rgba, std::string& error);

// Waits for every worker to end. False when one ended badly, naming it.
bool workers_finish(workers_t& workers, std::string& error);

// Closes the pipes and stops every worker still running (SIGTERM, SIGKILL after a few seconds);
// none is left behind.
void workers_stop(workers_t& workers);

// ---- contact sheet ----------------------------------------------------------------------------
//
// One PNG of thumbnails of a run: up to 16, picked evenly from the first frame to the last,
// in rows of 4, each box-filtered down to 320 pixels wide (or the frame's width if smaller),
// with dark gaps between and around them, and each frame's effect time ("mm:ss.ff") in its
// lower left corner, in DejaVu Sans through stb_truetype. A run that stops early gets a sheet
// of the thumbnails it reached, laid out in the same way.
//
// Order of calls: sheet_init -> [ sheet_wants ? sheet_add ]* -> sheet_write

constexpr int sheet_maxthumbs = 16;
constexpr int sheet_columns = 4;
constexpr int sheet_thumbwidth = 320;
constexpr int sheet_gap = 4; // pixels between thumbnails and around them
// the labels' font, of the Debian package fonts-dejavu-core
constexpr const char* sheet_fontpath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct contactsheet_t {
    ivec2 framesize{0};
    ivec2 thumbsize{0};
    std::vector<int64_t> picks;                     // frame of each thumbnail, ascending
    std::vector<std::vector<unsigned char>> thumbs; // RGBA8, bottom row first; empty until added
    double start = 0; // effect time of frame 0; frame i is at start + i / fps
    double fps = 60;
    std::string font; // the labels' TrueType file; empty: no labels
};

// Plans the thumbnails of a run of `totalframes` frames of `framesize`, frame i at effect
// time start + i / fps, and reads the labels' font from `fontpath`. "" when the sheet will be
// labelled, else one line saying why not (the font unreadable, the thumbnails too small): the
// sheet is then made without labels.
std::string sheet_init(contactsheet_t& sheet, int64_t totalframes, ivec2 framesize, double start,
                       double fps, const std::string& fontpath = sheet_fontpath);

// True if `frame` (counted from 0) is one of the thumbnails.
bool sheet_wants(const contactsheet_t& sheet, int64_t frame);

// Keeps a thumbnail of `frame` (RGBA8, bottom row first, of the frame size) if it is wanted.
void sheet_add(contactsheet_t& sheet, int64_t frame, const unsigned char* rgba);

// Lays out the thumbnails added so far and writes them as a PNG file. False if there are none
// or the file cannot be written, with a reason naming `path`. With `temporary`, the sheet goes
// to a new file beside `path` whose name it gets there, for the caller to rename over `path`
// (file_replace) or remove.
bool sheet_write(const contactsheet_t& sheet, const std::string& path, std::string& error,
                 std::string* temporary = nullptr);

// ---- offline pipeline ------------------------------------------------------------------------
//
// Frames read back asynchronously through a ring of pixel buffers while the next frames
// render, and written to the output by threads of their own: a PNG sequence's frames, each a
// file of its own, by `pngwriters` threads at once, taking the frames in order; every other
// output by one thread, frame after frame. At most `pipelinequeue` frames wait, and one more
// for each writer is being written.
//   pipeline_start -> [ effect_seek, pipeline_push | pipeline_repeat ]* -> pipeline_finish
//   -> sink_close
// A render's parent, which receives its frames from workers, hands them over with
// pipeline_queue instead.

// Once a run is stopped, how long the writer may take no frame before it is given up: an
// encoder that was stopped (SIGSTOP) or hangs cannot keep a stopped render from ending. Also how
// long a video's ffmpeg may show no work, a frame waiting for it or after the last, before it
// is killed (sink_write, sink_finish).
constexpr double pipeline_stallseconds = 5.0;
constexpr int pipelinedepth = 3;    // frames whose readback is in flight
constexpr size_t pipelinequeue = 3; // read frames waiting for the writer

struct inflight_t {
    GLuint pbo = 0;
    GLsync fence = nullptr;
    std::vector<int64_t> frames; // the frames it gives: its own, then its repeats
    frametimes_t times;          // what its own frame cost
};

struct queued_t {
    std::vector<unsigned char> rgba;
    frametimes_t times;
    int64_t frame = 0;
};

struct pipeline_t {
    sink_t* sink = nullptr;
    contactsheet_t* sheet = nullptr; // fed on the rendering thread; may be null
    inflight_t ring[pipelinedepth];
    int oldest = 0;
    int inflight = 0;
    int pngwriters = 1; // set before pipeline_start: the threads that write a PNG sequence
    std::vector<std::thread> writers; // a PNG sequence's pngwriters, or one for other outputs
    std::mutex lock;
    std::condition_variable wake;
    std::deque<queued_t> full;                     // frames for the writers, in order
    std::vector<std::vector<unsigned char>> empty; // buffers to reuse
    bool closing = false;
    bool failed = false;
    bool done = false;      // every writer thread has returned
    bool abandoned = false; // the writers were stuck after a stop and were given up
    int running = 0;        // writer threads not returned
    int64_t written = 0;    // frames written
    int64_t lastwritten = -1; // the last frame written, by number
    int64_t failedframe = -1; // the first frame that failed, by number; -1: none, or no frame
    std::string error;        // the first failed frame's, or why the writers were given up
    // set by a signal handler when the run is to stop; from then on the waits for the writer
    // are bounded by pipeline_stallseconds. May be null.
    const volatile sig_atomic_t* stop = nullptr;
    double readbackseconds = 0; // rendering thread: starting reads, waiting, mapping
    double encodeseconds = 0;   // writer threads: in writing, summed over them
};

// Makes the pixel buffers for frames of the sink's size and starts the writer threads.
void pipeline_start(pipeline_t& pipeline, sink_t& sink, contactsheet_t* sheet);

// The threads that write a PNG sequence of frames of `size` beside `jobs` rendering processes
// of `threads` llvmpipe threads each: the cores this process may run on less one for the
// rendering thread, or less half of the workers' cores; no more than the frames a quarter of
// the available memory holds; at least 1.
int pipeline_pngwriters(ivec2 size, int jobs, int threads);

// Starts the readback of `target` for `frame`, first handing the oldest frame in flight to the
// writer when the ring is full. False when the target is missing or not of the size, or the
// writer has failed.
bool pipeline_push(pipeline_t& pipeline, const char* target, int64_t frame,
                   const frametimes_t& times);

// Gives the frame pushed last once more, as `frame` (a copy, not a readback). False when no
// frame was pushed or the writer has failed.
bool pipeline_repeat(pipeline_t& pipeline, int64_t frame);

// Queues a frame already in memory (RGBA8 of the sink's size) behind those in flight. False
// when the writer has failed.
bool pipeline_queue(pipeline_t& pipeline, int64_t frame, const unsigned char* rgba,
                    const frametimes_t& times);

// Hands over every frame still in flight, waits for the writers and frees the buffers. False
// with the error of the first frame, by number, that could not be written, or when the writers
// were abandoned: stuck for pipeline_stallseconds after `stop` was set, the encoder killed
// (sink_abandon). Sets a PNG sequence's count of frames written; after a failed frame, the
// files of the frames after it are removed.
bool pipeline_finish(pipeline_t& pipeline, std::string& error);
