// Recording of render operations on `gr`.
#include "fxhost/runtime/runtime.h"

// Turns render calls into a list of op_t records without touching GL: each method appends one
// record and fills only the fields its kind uses. playback later splits the list into blocks, runs
// them and empties it.
ordersolver_t gr;

namespace {

// The reference points into the vector, so it is good only until the next append.
op_t& append(ordersolver_t& o, opkind_t kind) {
    o.ops.emplace_back();
    op_t& op = o.ops.back();
    op.kind = kind;
    return op;
}

} // namespace

// Must come directly before op_target2 to open a block with it.
void ordersolver_t::op_attachment(GLenum attachment, GLenum textarget, GLenum internalformat) {
    op_t& op = append(*this, opkind_t::attachment);
    op.enums[0] = attachment;
    op.enums[1] = textarget;
    op.enums[2] = internalformat;
}

void ordersolver_t::op_target2(const char* name, ivec2 size, int samples) {
    op_t& op = append(*this, opkind_t::target2);
    op.name = name;
    op.size = size;
    op.samples = samples;
}

void ordersolver_t::op_blitfb(const char* name) {
    append(*this, opkind_t::blitfb).name = name;
}

// Only the pointer is kept: the object must outlive playback, which reads its program then.
void ordersolver_t::op_shader(const shader_t* shader) {
    append(*this, opkind_t::shader).shader = shader;
}

void ordersolver_t::op_render(int64_t first, int64_t count, int64_t vao) {
    op_t& op = append(*this, opkind_t::render);
    op.render[0] = first;
    op.render[1] = count;
    op.render[2] = vao;
}

void ordersolver_t::op_func(opfunc_t func) {
    append(*this, opkind_t::func).func = func;
}

void ordersolver_t::op_tex(const char* sampler, const char* texture) {
    op_t& op = append(*this, opkind_t::tex);
    op.name = sampler;
    op.name2 = texture;
}

void ordersolver_t::op_blit() {
    append(*this, opkind_t::blit);
}

void ordersolver_t::op_texsrc(const texture_t* texture) {
    append(*this, opkind_t::texsrc).texture = texture;
}

// Closes the block, so whatever op follows starts a new one.
void ordersolver_t::op_return() {
    append(*this, opkind_t::ret);
}
