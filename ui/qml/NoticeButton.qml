import QtQuick
import QtQuick.Controls.Basic

// One licence notice in the About page's list.
Button {
    id: control
    property color backgroundColor: Qt.rgba(0.15, 0.15, 0.15, 1)
    width: 180
    height: 80
    font.family: "DejaVu Sans"
    font.pixelSize: 10
    font.letterSpacing: 0.5
    background: Rectangle {
        color: control.backgroundColor
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: "white"
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
