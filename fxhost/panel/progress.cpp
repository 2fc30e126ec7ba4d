// A long seek's bar, over the picture the window showed before it.
#include "fxhost/panel/panel.h"

#include <imgui.h>

namespace {

constexpr float barwidth = 360; // pixels at a scale of 1, the text's width at the least
constexpr float baralpha = 0.85f;

} // namespace

void panel_seekbar(const panelview_t& view) {
    if (view.seekshare < 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowBgAlpha(baralpha);
    // it takes no focus as it comes: a slider held meanwhile keeps its drag
    ImGui::Begin("seek", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::TextUnformatted(view.seektext.c_str());
    ImGui::ProgressBar(static_cast<float>(view.seekshare),
                       ImVec2(barwidth * io.FontGlobalScale, 0));
    ImGui::End();
}
