// One data set in the main area: name, description, period, source count and the actions. A click
// on the card selects it, and so does its name, a toggle button of its own for the keyboard and
// assistive tools (the card holds other buttons, so it is no button itself); the action buttons
// do not select. Deleting asks first.

import DeleteOutlined from '@mui/icons-material/DeleteOutlined';
import EditOutlined from '@mui/icons-material/EditOutlined';
import FileDownloadOutlined from '@mui/icons-material/FileDownloadOutlined';
import PictureAsPdfOutlined from '@mui/icons-material/PictureAsPdfOutlined';
import SaveOutlined from '@mui/icons-material/SaveOutlined';
import { Box, Button, ButtonBase, Card, IconButton, Stack, Tooltip, Typography } from '@mui/material';
import { alpha } from '@mui/material/styles';
import { BusyButton } from '../../../components/BusyButton';
import { useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import type { DataSet } from '../../../lib/model/records';
import { counted, periodLine } from '../utils/listing';
import { DeleteDataSetDialog } from './DeleteDataSetDialog';

interface DataSetCardProps {
  dataSet: DataSet;
  selected: boolean;
  onSelect: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onExport?: () => void;
  onReport?: () => void;
  // A report being made, of this data set or of another: the Report button waits.
  reporting?: 'this' | 'another' | null;
  onSaveTemplate?: () => void;
}

const NOT_YET = ' — not available in this build yet';

// A card button; without an action it stays visible but disabled, saying why. While its work
// runs (`busy`) it says `busyLabel` with a spinner; `waiting` disables it meanwhile.
function CardButton({
  label,
  tooltip,
  icon,
  onClick,
  busy = false,
  busyLabel = '',
  waiting = false,
}: {
  label: string;
  tooltip: string;
  icon: ReactNode;
  onClick?: () => void;
  busy?: boolean;
  busyLabel?: string;
  waiting?: boolean;
}) {
  return (
    <Tooltip title={onClick ? tooltip : tooltip + NOT_YET}>
      <span>
        <BusyButton
          size="small"
          variant="outlined"
          startIcon={icon}
          disabled={!onClick || waiting}
          busy={busy}
          busyLabel={busyLabel}
          onClick={onClick}
          sx={{ minHeight: 44 }}
        >
          {label}
        </BusyButton>
      </span>
    </Tooltip>
  );
}

export function DataSetCard({ dataSet: ds, selected, onSelect, ...actions }: DataSetCardProps) {
  return (
    <Card
      component="article"
      aria-labelledby={`dataset-name-${ds.id}`}
      onClick={onSelect}
      data-testid="dataset-card"
      sx={{
        p: 2,
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        gap: 1.5,
        cursor: 'pointer',
        borderColor: selected ? 'primary.main' : 'divider',
        boxShadow: selected ? (t) => `0 0 0 1px ${t.palette.primary.main}` : 'none',
        bgcolor: selected ? (t) => alpha(t.palette.primary.main, 0.03) : 'background.paper',
        '&:hover': { borderColor: 'primary.light' },
      }}
    >
      <CardHeading dataSet={ds} selected={selected} onSelect={onSelect} />
      <CardActions dataSet={ds} {...actions} />
    </Card>
  );
}

// The name (the toggle that selects the card), the description and the line of period, source
// count and whether the data set spans several years.
function CardHeading({ dataSet: ds, selected, onSelect }: Pick<DataSetCardProps, 'dataSet' | 'selected' | 'onSelect'>) {
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="h4" component="h3" sx={{ overflowWrap: 'anywhere' }}>
        <ButtonBase
          id={`dataset-name-${ds.id}`}
          aria-pressed={selected}
          onClick={(e) => {
            e.stopPropagation();
            onSelect();
          }}
          sx={{
            font: 'inherit',
            textAlign: 'left',
            borderRadius: 1,
            overflowWrap: 'anywhere',
            justifyContent: 'flex-start',
          }}
          data-testid="dataset-select"
        >
          {ds.name}
        </ButtonBase>
      </Typography>
      {ds.description && (
        <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5, overflowWrap: 'anywhere' }}>
          {ds.description}
        </Typography>
      )}
      <Typography variant="body2" color="text.secondary" sx={{ mt: 1 }} data-testid="dataset-card-period">
        {periodLine(ds)}
        {' • '}
        {counted(ds.dataSources.length, 'source')}
        {ds.spansMultipleYears && (
          <>
            {' • '}
            <Box component="span" sx={{ color: 'warning.main', fontWeight: 600 }}>
              Multi-year
            </Box>
          </>
        )}
      </Typography>
    </Box>
  );
}

// The card's buttons, whose clicks and keys do not reach the card: Edit, the work on its sources
// (when it has any), and Delete, which asks first.
function CardActions({
  dataSet: ds,
  onEdit,
  onDelete,
  onExport,
  onReport,
  reporting = null,
  onSaveTemplate,
}: Omit<DataSetCardProps, 'selected' | 'onSelect'>) {
  const [asking, setAsking] = useState(false);
  const hasSources = ds.dataSources.length > 0;
  const stop = (e: MouseEvent | KeyboardEvent) => e.stopPropagation();
  return (
    <Stack
      direction="row"
      sx={{ flexWrap: 'wrap', gap: 1, mt: 'auto', alignItems: 'center' }}
      onClick={stop}
      onKeyDown={stop}
    >
      <Tooltip title="Edit data set">
        <Button
          size="small"
          variant="contained"
          startIcon={<EditOutlined />}
          onClick={onEdit}
          sx={{ minHeight: 44 }}
          data-testid="dataset-edit"
        >
          Edit
        </Button>
      </Tooltip>
      {hasSources && (
        <CardButton
          label="Export"
          tooltip="Export data set to CSV"
          icon={<FileDownloadOutlined />}
          onClick={onExport}
        />
      )}
      {hasSources && (
        <CardButton
          label="Report"
          tooltip="Download a PDF report of this data set's sources, exported properties and protection"
          icon={<PictureAsPdfOutlined />}
          onClick={onReport}
          busy={reporting === 'this'}
          busyLabel="Making report…"
          waiting={reporting === 'another'}
        />
      )}
      {hasSources && onSaveTemplate && (
        <CardButton
          label="Save template"
          tooltip="Save this data set as a shared template (no passwords are saved)"
          icon={<SaveOutlined />}
          onClick={onSaveTemplate}
        />
      )}
      <Box sx={{ flexGrow: 1 }} />
      <Tooltip title="Delete data set">
        <IconButton
          aria-label="Delete data set"
          color="error"
          onClick={() => setAsking(true)}
          sx={{ width: 44, height: 44 }}
          data-testid="dataset-delete"
        >
          <DeleteOutlined />
        </IconButton>
      </Tooltip>
      {/* Inside the row that stops clicks, so answering does not select the card. */}
      <DeleteDataSetDialog dataSet={ds} open={asking} onCancel={() => setAsking(false)} onDelete={onDelete} />
    </Stack>
  );
}
