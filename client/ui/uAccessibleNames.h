#pragma once
// Names and roles of the two windows' panels and controls for assistive technology, where
// a control's picture, tool tip or kind does not say it.
class TfrmP2PDownload;
class TfrmMusicLibraiy;

void NameForAssistiveTechnology(TfrmP2PDownload *form);
void NameForAssistiveTechnology(TfrmMusicLibraiy *library);
