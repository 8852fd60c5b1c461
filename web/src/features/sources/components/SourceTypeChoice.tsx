// The choice of kind for a new data source: a CSV file, an Excel file or database tables.

import DnsOutlined from '@mui/icons-material/DnsOutlined';
import GridOnOutlined from '@mui/icons-material/GridOnOutlined';
import TableChartOutlined from '@mui/icons-material/TableChartOutlined';
import { Card, CardActionArea, Grid, Paper, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import type { DataSourceType } from '../../../lib/model/records';
import { SOURCE_KINDS, SOURCE_TYPES } from '../../../lib/model/sourceKinds';

const ICONS: Record<DataSourceType, ReactNode> = {
  csv: <TableChartOutlined />,
  excel: <GridOnOutlined />,
  database: <DnsOutlined />,
};

export function SourceTypeChoice({ onChoose }: { onChoose: (type: DataSourceType) => void }) {
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Typography variant="h5" component="h2">
        Select Data Source Type
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }}>
        Choose the type of data source you want to create:
      </Typography>
      <Grid container spacing={2}>
        {SOURCE_TYPES.map((type) => (
          <Grid key={type} size={{ xs: 12, md: 4 }}>
            <Card variant="outlined" sx={{ height: '100%' }}>
              <CardActionArea
                sx={{ p: 2.5, height: '100%', alignItems: 'flex-start' }}
                data-testid={`type-${type}`}
                onClick={() => onChoose(type)}
              >
                <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', mb: 1, color: 'primary.main' }}>
                  {ICONS[type]}
                  <Typography sx={{ fontWeight: 700, color: 'text.primary' }}>
                    {SOURCE_KINDS[type].choice.title}
                  </Typography>
                </Stack>
                <Typography variant="body2" color="text.secondary">
                  {SOURCE_KINDS[type].choice.text}
                </Typography>
              </CardActionArea>
            </Card>
          </Grid>
        ))}
      </Grid>
    </Paper>
  );
}
