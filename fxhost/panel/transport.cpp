// The transport's part of the panel: a marker named as it is dropped, the markers to jump to,
// and the button that asks for the render command line of the loop.
#include "fxhost/panel/panel.h"

#include <imgui.h>

#include <cfloat>
#include <string>

namespace {

constexpr const char* renderlabel = "Render command (E)";

// The field naming the marker being dropped: Enter adds it, anything that takes the keyboard
// from the field (Esc, a click elsewhere) drops it.
void namefield(panel_t& panel, effect_t& e) {
    if (panel.markerat < 0) return;
    ImGui::Text("marker at %s:", timetext(panel.markerat).c_str());
    ImGui::SameLine();
    if (!panel.namefocused) ImGui::SetKeyboardFocusHere();
    // to the panel's right edge: a wider field would scroll the panel sideways as it takes focus
    ImGui::SetNextItemWidth(-FLT_MIN);
    bool entered = ImGui::InputText("##markername", panel.markername, sizeof panel.markername,
                                    ImGuiInputTextFlags_EnterReturnsTrue);
    bool active = ImGui::IsItemActive();
    if (entered) {
        std::string name = panel.markername;
        edit_marker(e, panel.edits, panel.markerat,
                    name.find_first_not_of(" \t") == std::string::npos
                        ? panel_markername(e.timeline)
                        : name);
    }
    if (entered || (panel.namefocused && !active)) {
        panel.markerat = -1;
        panel.markername[0] = '\0';
        panel.namefocused = false;
        return;
    }
    panel.namefocused = panel.namefocused || active;
}

// The markers, each a line that seeks to it when clicked.
void markerlist(const effect_t& e, panelasks_t& asks) {
    const std::vector<marker_t>& markers = e.timeline.markers;
    if (markers.empty()) return;
    std::string header = "markers (" + std::to_string(markers.size()) + ")###markers";
    if (!ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) return;
    for (size_t i = 0; i < markers.size(); ++i) {
        std::string label =
            timetext(markers[i].time) + "  " + markers[i].name + "##marker" + std::to_string(i);
        if (ImGui::Selectable(label.c_str())) asks.seek = markers[i].time;
    }
}

} // namespace

void panel_transport(panel_t& panel, effect_t& e, panelasks_t& asks) {
    namefield(panel, e);
    if (ImGui::Button(renderlabel)) asks.render = true;
    markerlist(e, asks);
}

std::string panel_markername(const timeline_t& timeline) {
    return "marker " + std::to_string(timeline.markers.size() + 1);
}
