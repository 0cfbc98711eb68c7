object frmConfig: TfrmConfig
  Left = 0
  Top = 0
  BorderIcons = [biSystemMenu]
  BorderStyle = bsSingle
  Caption = 'Configuration'
  ClientHeight = 139
  ClientWidth = 311
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  KeyPreview = True
  OldCreateOrder = False
  Position = poMainFormCenter
  OnCreate = FormCreate
  OnKeyDown = FormKeyDown
  PixelsPerInch = 96
  TextHeight = 13
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 311
    Height = 139
    Align = alClient
    BevelOuter = bvRaised
    TabOrder = 0
    object btnOk: TButton
      Left = 130
      Top = 90
      Width = 75
      Height = 25
      Caption = '&Ok'
      TabOrder = 0
      OnClick = btnOkClick
    end
    object btnCancel: TButton
      Left = 210
      Top = 90
      Width = 75
      Height = 25
      Caption = '&Cancel'
      TabOrder = 1
      OnClick = btnCancelClick
    end
    object Panel2: TPanel
      Left = 26
      Top = 26
      Width = 105
      Height = 21
      Alignment = taLeftJustify
      BevelOuter = bvLowered
      Caption = ' Com &Port'
      TabOrder = 2
    end
    object cmbCom: TComboBox
      Left = 138
      Top = 26
      Width = 145
      Height = 21
      Style = csDropDownList
      ItemHeight = 13
      TabOrder = 3
    end
  end
  object CommX: TCommX
    Left = 16
    Top = 96
  end
end
