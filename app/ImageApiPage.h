#pragma once
// TImageApiPage: the "IIIF Klient" page of the document detail area. The user
// composes an IIIF Image API request for a picture from the request parts on
// the page's tabs, sends it, and sees the answer in the page's viewer.
//
// EditUrl holds the last request, which is also the base of the next one: a
// part set once stays in the URL until another entry replaces it.
#include "iiif/ImageRequest.h"

#include <QWidget>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TImageViewerTarnix;

class TImageApiPage : public QWidget {
    Q_OBJECT
public:
    explicit TImageApiPage(QWidget* parent = nullptr);
    ~TImageApiPage() override;

    // Composes the request from EditUrl and the controls, shows it in EditUrl
    // and shows the downloaded picture. A failed download calls
    // OnNoInternetConnection(true) and keeps the previous picture; an answer
    // that is not a decodable image raises EFolianneError (the picture stays).
    void Button1Click();
    // Shows a picture at full size: the URL with its size part set to "full"
    // goes into EditUrl and is downloaded as by Button1Click.
    void ShowPicture(const QString& iURL);
    // The base of the next request (the full view sets it to the image it shows).
    void SetBaseUrl(const QString& url);
    // The request parts as the controls set them.
    ImageRequest Choices() const;

    // Called with true when a request cannot be downloaded (the owner enters
    // its offline state).
    std::function<void(bool)> OnNoInternetConnection;

    QLineEdit* EditUrl = nullptr;
    TImageViewerTarnix* ImageViewerIIIFclient = nullptr;
    QTabWidget* TabControl2 = nullptr;
    QWidget* TabItem1 = nullptr; // "Velikost"
    QWidget* TabItem2 = nullptr; // "Výřez"
    QWidget* TabItem3 = nullptr; // "Rotace/Převrácení"
    QWidget* TabItem6 = nullptr; // "Kvalita/Formát"
    QComboBox* ComboBoxImageSize = nullptr;
    QSpinBox* SpinBoxWidh = nullptr;
    QSpinBox* SpinBoxHeight = nullptr;
    QSpinBox* SpinBoxPct = nullptr;
    QComboBox* ComboBoxImageRegion = nullptr;
    QSpinBox* SpinBoxRegionX = nullptr;
    QSpinBox* SpinBoxRegionY = nullptr;
    QSpinBox* SpinBoxRegionW = nullptr;
    QSpinBox* SpinBoxRegionH = nullptr;
    QSpinBox* SpinBoxRotationAngle = nullptr;
    QCheckBox* CheckBoxFlip = nullptr;
    QGroupBox* GroupBoxQuality = nullptr; // "Zobrazení"
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;

private:
    void BuildSizePage();
    void BuildRegionPage();
    void BuildRotationPage();
    void BuildQualityPage();
    // Downloads url and shows it in the viewer (see Button1Click).
    void LoadPicture(const QString& url);
    // Button1's click: Button1Click with its error shown in a message box.
    void Button1Clicked();

    QButtonGroup* FQualityGroup = nullptr;
};
