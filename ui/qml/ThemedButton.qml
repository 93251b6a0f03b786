import QtQuick
import QtQuick.Controls.Basic

// A button whose background and text colours are set by its page's controller.
Button {
    id: control
    property color backgroundColor: "#dddddd"
    property color textColor: "#000000"
    padding: 0
    font.family: "DejaVu Sans"
    font.pixelSize: 13
    font.letterSpacing: 0.5
    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 26
        radius: 4
        color: control.backgroundColor
        opacity: control.enabled ? 1.0 : 0.5
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
