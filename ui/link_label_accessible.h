// What assistive technology sees of a link label: a link, named by its text, that can be
// pressed.
#pragma once

namespace sortwell::ui {

// Makes every link label report itself this way; done once, later calls do nothing.
void InstallLinkLabelAccessibility();

}  // namespace sortwell::ui
