// A main window for tests that drive it directly: no templates, scripted
// file dialogs, no sounds, the template preview taken as shown, activated.
#pragma once

#include <memory>

#include "app/F_ReelforgeMain.h"
#include "app/file_dialogs.h"
#include "input/input_plugins.h"

namespace kf::test {

inline std::unique_ptr<TFrm_ReelforgeMain> MakeQuietWindow()
{
    RegisterInputPlugins();
    TMainWindowOptions o;
    o.TemplatesFolder = QString();
    o.FileDialogs = std::make_shared<TScriptedFileDialogs>();
    auto w = std::make_unique<TFrm_ReelforgeMain>(o);
    w->FSettings->Vp_PlaySoundEvents = false;
    // These tests' projects have no template picture.
    w->PreviewPlaces.ShowTemplatePreview = [] { return true; };
    w->AppEvtActivate();
    return w;
}

}  // namespace kf::test
